/*
 * Turns a card into a QR symbol and draws that symbol as a bitmap, SVG or terminal text. Make
 * filters the card, writes it as a vCard and has libqrencode encode it, giving up the notes and
 * then error correction until it fits. The resulting Code is a plain grid of modules without its
 * white margin; each drawing function adds QuietZone itself. Save picks a scale from the wanted
 * pixel size and hands the finished bytes to the file writer.
 */
#include "qrcode/cardqr.h"

#include "cardrecord/error.h"
#include "cardrecord/savefile.h"
#include "cardrecord/vcardexchange.h"

#include <QBuffer>
#include <QPainter>
#include <cerrno>
#include <qrencode.h>

namespace CardQr {
namespace {

// One try at a level; false when the payload does not fit the largest symbol.
bool encode(const QByteArray& payload, QRecLevel level, Code& code)
{
    // Version 0 lets libqrencode pick the smallest symbol that holds the payload at this level.
    QRcode* symbol =
        QRcode_encodeData(int(payload.size()), reinterpret_cast<const unsigned char*>(payload.constData()), 0, level);
    if (!symbol)
        return false;
    // Written only after success, so a failed try leaves code as it was. The level and
    // notesLeftOut are not set here; they are the caller's business.
    code.payload = payload;
    code.version = symbol->version;
    code.width = symbol->width;
    code.dark.resize(size_t(symbol->width) * size_t(symbol->width));
    // Only the lowest bit of a module byte is its colour; the others tell libqrencode's module
    // kinds apart.
    for (size_t i = 0; i < code.dark.size(); ++i)
        code.dark[i] = (symbol->data[i] & 1) != 0;
    QRcode_free(symbol);
    return true;
}

} // namespace

QString Code::leftOut() const
{
    return notesLeftOut ? QStringLiteral("名片太大，二维码里没有放入备注。") : QString();
}

// Make relies on this alone to keep private data out of a Business code: a field not cleared here
// can reach the payload.
TmsVCard BusinessSide(const TmsVCard& card)
{
    TmsVCard business = card;
    business.DeliveryInfo.Address1.Clear();
    business.TelecomInfo.Phone2.Clear();
    business.TelecomInfo.Phone3.Clear();
    business.TelecomInfo.Email1.Clear();
    business.Identification.PersonComment.clear();
    return business;
}

Code Make(const TmsVCard& card, Fields fields)
{
    const TmsVCard shown = fields == Fields::WithPrivate ? card : BusinessSide(card);
    VCard::WriteOptions options;
    options.compact = true;
    Code code;
    const QByteArray full = VCard::Write(shown, options);
    // Code starts with level 'M' and notesLeftOut false, so this return needs to set neither.
    if (encode(full, QR_ECLEVEL_M, code))
        return code;
    options.withNotes = false;
    const QByteArray withoutNotes = VCard::Write(shown, options);
    // Comparing the two texts keeps the flag false for a card that had no notes to lose.
    code.notesLeftOut = withoutNotes != full;
    for (const QRecLevel level : {QR_ECLEVEL_M, QR_ECLEVEL_L}) {
        if (encode(withoutNotes, level, code)) {
            code.level = level == QR_ECLEVEL_M ? 'M' : 'L';
            return code;
        }
    }
    throw VelmoraError(QStringLiteral("名片内容太多（%1 字节），放不进一个二维码。").arg(withoutNotes.size()));
}

QImage ToImage(const Code& code, int scale)
{
    const int side = (code.width + 2 * QuietZone) * scale;
    QImage image(side, side, QImage::Format_Mono);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    image.fill(0);
    for (int y = 0; y < code.width; ++y)
        for (int x = 0; x < code.width; ++x)
            if (code.isDark(x, y))
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        image.setPixel((x + QuietZone) * scale + dx, (y + QuietZone) * scale + dy, 1);
    return image;
}

int ScaleFor(const Code& code, int pixels)
{
    // Integer division rounds down: a width of 21 gives 29 modules with the margin, so 400 pixels
    // yield scale 13 and a 377 pixel image.
    return qMax(1, pixels / (code.width + 2 * QuietZone));
}

int DefaultSide(const Code& code)
{
    // With a width of 177, 400 / 185 gives 2, which is raised to 4, so the side becomes 740.
    return qMax(MinimumScale, ScaleFor(code, 400)) * (code.width + 2 * QuietZone);
}

QByteArray ToSvg(const Code& code, int scale)
{
    const int side = code.width + 2 * QuietZone;
    QByteArray path;
    // Coordinates are in modules, as in the viewBox; scale affects only the outer width and
    // height. Module (0,0) becomes "M4,4h1v1h-1z".
    for (int y = 0; y < code.width; ++y)
        for (int x = 0; x < code.width; ++x)
            if (code.isDark(x, y))
                path += 'M' + QByteArray::number(x + QuietZone) + ',' + QByteArray::number(y + QuietZone) + "h1v1h-1z";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           QByteArray::number(side * scale) + "\" height=\"" + QByteArray::number(side * scale) + "\" viewBox=\"0 0 " +
           QByteArray::number(side) + ' ' + QByteArray::number(side) +
           "\" shape-rendering=\"crispEdges\">\n<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n<path "
           "fill=\"#000\" d=\"" +
           path + "\"/>\n</svg>\n";
}

QString ToText(const Code& code)
{
    const int side = code.width + 2 * QuietZone;
    const auto dark = [&](int x, int y) {
        // Shifts from picture to symbol coordinates; the range check must come before isDark,
        // which checks nothing.
        x -= QuietZone;
        y -= QuietZone;
        return x >= 0 && y >= 0 && x < code.width && y < code.width && code.isDark(x, y);
    };
    // Light blocks on dark would invert in a dark terminal; the code is drawn as dark blocks with
    // the quiet zone as blanks, which phones read on both light and dark backgrounds.
    QString out;
    for (int y = 0; y < side; y += 2) {
        for (int x = 0; x < side; ++x) {
            const bool top = dark(x, y);
            // A symbol's side is odd, so the last text line has no lower row.
            const bool bottom = y + 1 < side && dark(x, y + 1);
            out += top && bottom ? QChar(0x2588) : top ? QChar(0x2580) : bottom ? QChar(0x2584) : QChar(u' ');
        }
        out += u'\n';
    }
    return out;
}

void Save(const Code& code, const QString& path, int pixels)
{
    const int scale = ScaleFor(code, pixels);
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        WriteFileWhole(path, ToSvg(code, scale));
        return;
    }
    // Encoded in memory first, so a failed encoding throws before the target file is touched.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!ToImage(code, scale).save(&buffer, "PNG"))
        throw VelmoraError::cannotCreate(path, QStringLiteral("PNG"));
    WriteFileWhole(path, png);
}

} // namespace CardQr
