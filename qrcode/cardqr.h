#pragma once

#include "cardrecord/vcard.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

// The card as a QR code that a phone scans into its contacts: the card's standard vCard 3.0, as
// compact as the standard allows (only the fields that hold something, no folding, UTF-8), at
// error correction M. A card too large for the largest symbol loses its notes first, then goes
// at correction L; what was left out is said. A card too large even then fails with a
// VelmoraError, never a broken symbol.
//
// A code on a screen or a printed card is read by whoever holds a phone to it: it carries the
// business side of the card unless the owner asks for the private fields too.
namespace CardQr {

struct Code {
    QByteArray payload;     // the vCard the symbol holds
    int version = 0;        // 1..40
    char level = 'M';       // error correction: 'M' or 'L'
    int width = 0;          // modules per side, quiet zone not counted
    std::vector<bool> dark; // width * width modules, row by row
    bool notesLeftOut = false;

    bool isDark(int x, int y) const { return dark[size_t(y) * size_t(width) + size_t(x)]; }
    // "名片太大，二维码里没有放入备注。" when something was left out, else empty.
    QString leftOut() const;
};

// The card without its private fields: the home address, the home phone and fax, the personal
// e-mail and the personal notes. Name, title, company, the work phones, the mobile, the company
// e-mail and address, the web addresses and the company's notes stay.
TmsVCard BusinessSide(const TmsVCard& card);

enum class Fields { Business, WithPrivate };

Code Make(const TmsVCard& card, Fields fields = Fields::Business);

constexpr int QuietZone = 4; // modules of white around the symbol (ISO/IEC 18004)
// Pixels a module at least for every phone's reader: ZXing, which most scanners use, misses large
// symbols drawn at 2.
constexpr int ReadableScale = 3;
constexpr int MinimumScale = 4; // what Velmora draws unless told otherwise

// The side of the picture Velmora draws unless told: 400 pixels, or more where a module would
// get fewer than MinimumScale pixels.
int DefaultSide(const Code& code);

// The symbol drawn scale pixels a module, quiet zone included, black on white.
QImage ToImage(const Code& code, int scale);
// The largest scale whose image fits in pixels (at least 1).
int ScaleFor(const Code& code, int pixels);
// An SVG document of the symbol, one path of unit squares, quiet zone included.
QByteArray ToSvg(const Code& code, int scale);
// Two rows of modules per line with half blocks ("▀", "▄", "█"), for a terminal; dark on light.
QString ToText(const Code& code);
// PNG or SVG by the file's extension (.svg, else PNG), through the one whole-file writer.
void Save(const Code& code, const QString& path, int pixels);

} // namespace CardQr
