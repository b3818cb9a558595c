#pragma once

#include <QString>

class QWidget;
class TmsVCard;

// The window's two ways to put a card on paper; both draw the page of cardprint/cardpage.h (the
// card as a 90 × 54 mm business card at the top of an A4 page).

// 打印…: opens Qt's print preview of the card's page over parent, on an A4 page unless the user
// chooses another, and returns when it is closed; the user prints (or not) from there. Nothing
// is thrown: a page that cannot be drawn is said in the standard error box over the preview.
void PrintCardWithPreview(QWidget* parent, const TmsVCard& card);

// 导出为 PDF…: writes the card's page as a one-page A4 PDF at path (the card's name as the PDF's
// title), whole or not at all, through the one whole-file writer. Fails with a VelmoraError
// ("Cannot create file ..." with the system's reason in Chinese); call it inside runGuarded.
void ExportCardPdf(const TmsVCard& card, const QString& path);
