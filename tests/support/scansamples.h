#pragma once

#include "cardscan/fieldrules.h"

#include <QImage>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

// Business cards drawn for the scan tests and the scan benchmark: common layouts, Debian's CJK
// fonts, as a clean scan (300 dpi) or as a phone photo (tilted, unevenly lit, blurred, noisy, JPEG).
namespace ScanSamples {

enum class Layout {
    NameTopLeft,  // name large at the top left, title beside it, company below, one column, 手机：
    CompanyAbove, // company at the top, name large in the centre, two columns, M: T: F: E:
    NameCentre,   // name large in the centre, company below it, one column, Mobile: Tel: Email:
    TwoColumnsCn, // company above the name at the left, two columns with Chinese labels
};
inline constexpr int LayoutCount = 4;
QString LayoutName(Layout layout);

// The fonts the samples are drawn in (those installed of WenQuanYi Zen Hei, WenQuanYi Micro Hei
// and AR PL UMing CN).
QStringList Fonts();

// A card's fields as printed on it: the right answer of a scan.
using Truth = std::array<QString, ScanFieldCount>;
Truth RandomCard(QRandomGenerator& random);

// The card drawn as a clean scan: 90 x 54 mm at 300 dpi, white.
QImage DrawCard(const Truth& card, Layout layout, const QString& font);
// A phone photo of that scan: on a table, turned by degrees, lit unevenly, blurred, with noise,
// stored as JPEG of that quality and read back.
QImage PhotoOf(const QImage& scan, double degrees, int quality, QRandomGenerator& random);
// A phone photo of that scan taken at an angle: each corner moved at random, the far edge
// shorter than the near one, then lit, blurred and stored as a photo is.
QImage AngledPhotoOf(const QImage& scan, QRandomGenerator& random);

} // namespace ScanSamples
