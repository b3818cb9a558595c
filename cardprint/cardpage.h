#pragma once

#include "cardrecord/vcard.h"

#include <QByteArray>
#include <QRectF>
#include <QString>

class QPainter;

// The card printed as a business card: 90 × 54 mm in a thin grey cut line, centred across the
// top of the page. The name large, the title, the company and its department; under a rule the
// phones, e-mail addresses, company address and web sites, each after its Chinese label; the
// card's QR code at the lower right when its modules come out large enough to scan. Everything is
// real text in the card's CJK font, shrunk or cut short with "…" to stay inside the card.
namespace CardPage {

constexpr qreal CardWidthMm = 90;
constexpr qreal CardHeightMm = 54;
constexpr qreal TopMarginMm = 15; // from the top of the page to the cut line
// The narrowest module printed: finer ones are left to the QR code window.
constexpr qreal SmallestModuleMm = 0.25;

struct Options {
    bool qrCode = true; // the QR code at the lower right, where it fits
};

// The name the card shows: its formatted name, else the family name and given name.
QString CardName(const TmsVCard& card);

// The card's rectangle on a page, in the page's units; dotsPerMm: the units a millimetre.
QRectF CardRect(const QRectF& page, qreal dotsPerMm);

} // namespace CardPage

// Draws the card on the page, whose rectangle is given in the painter's coordinates; a millimetre
// is what the painter's device says (its logical resolution). The painter's state is kept.
void DrawCardPage(QPainter& painter, const TmsVCard& card, const QRectF& page, const CardPage::Options& options = {});

// The card's page as a PDF of one A4 page at 300 dpi, made in memory; title is the document's
// title. Fails with a VelmoraError when the PDF cannot be drawn.
QByteArray CardPdf(const TmsVCard& card, const QString& title, const CardPage::Options& options = {});
