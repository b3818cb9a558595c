/*
 * Draws a card's page either through Qt's print preview or into a PDF file, both using the same
 * card name as the document's title.
 */
#include "uikit/cardprinting.h"

#include "cardprint/cardpage.h"
#include "cardrecord/savefile.h"
#include "uikit/dialogs.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>

void PrintCardWithPreview(QWidget* parent, const TmsVCard& card)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    // The painter's origin is the paper's corner, so the card is placed on the paper, not on
    // whatever area the printer can reach.
    printer.setFullPage(true);
    printer.setDocName(CardPage::CardName(card));
    QPrintPreviewDialog preview(&printer, parent);
    preview.setObjectName(QStringLiteral("CardPrintPreview"));
    preview.setWindowTitle(QStringLiteral("打印预览"));
    // The preview emits this when it first renders and again when the user changes the page setup,
    // so each call draws the whole page afresh. The reference captures stay valid because exec()
    // below returns only after the preview is closed.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&](QPrinter* target) {
        QPainter painter;
        if (!painter.begin(target)) {
            Dialogs::instance().showError(&preview, QStringLiteral("无法打印：打印机没能开始这一页。"));
            return;
        }
        // The size is read from target at each call, so the page follows the paper chosen in the
        // preview.
        DrawCardPage(painter, card, QRectF(QPointF(0, 0), target->paperRect(QPrinter::DevicePixel).size()));
    });
    preview.exec();
}

void ExportCardPdf(const TmsVCard& card, const QString& path)
{
    WriteFileWhole(path, CardPdf(card, CardPage::CardName(card)));
}
