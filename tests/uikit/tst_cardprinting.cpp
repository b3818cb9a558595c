// The window's printing: the print preview draws the card's page on the real QPrinter (printed to
// a PDF file here), and the PDF export writes through the one whole-file writer; both read back
// by pdftotext.
#include "cardrecord/error.h"
#include "cardrecord/vcard.h"
#include "tests/support/gbktext.h"
#include "tests/support/scripteddialogs.h"
#include "uikit/cardprinting.h"

#include <QApplication>
#include <QPageLayout>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

TmsVCard Card()
{
    TmsVCard card;
    card.Identification.FormattedName = gbk("张伟");
    card.BusinessInfo.Company.Name = gbk("维莫拉科技有限公司");
    card.TelecomInfo.Phone1.Number = "13800000001";
    return card;
}

// pdftotext's text of the file, with -bbox its words and their boxes.
QString PdfText(const QString& pdf, bool boxes = false)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), boxes ? QStringList{QStringLiteral("-bbox"), pdf, QStringLiteral("-")}
                                                     : QStringList{pdf, QStringLiteral("-")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: %1>").arg(QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestCardPrinting : public QObject {
    Q_OBJECT
private slots:
    void previewPrintsTheCardPage();
    void exportWritesThePdf();
};

void TestCardPrinting::previewPrintsTheCardPage()
{
    ScriptedDialogs dialogs;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("printed.pdf"));
    int pages = -1;
    QPageSize::PageSizeId size = QPageSize::Custom;
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!preview)
            return;
        poll.stop();
        seen = true;
        auto* widget = preview->findChild<QPrintPreviewWidget*>();
        pages = widget ? widget->pageCount() : -1;
        QPrinter* printer = preview->printer();
        size = printer->pageLayout().pageSize().id();
        // What the print button sends to a printer, sent to a PDF file instead.
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        if (widget)
            widget->print();
        preview->reject();
    });
    poll.start(20);
    PrintCardWithPreview(nullptr, Card());
    QVERIFY(seen);
    QCOMPARE(pages, 1);
    QCOMPARE(size, QPageSize::A4);
    QCOMPARE(dialogs.errors(), QStringList());
    const QString text = PdfText(pdf);
    for (const char* expected : {"张伟", "维莫拉科技有限公司", "13800000001"})
        QVERIFY2(text.contains(QString::fromUtf8(expected)), qPrintable(text));
    // On the paper, not shifted by the printer's margins: the name 5 mm inside a card 60 mm from the
    // left edge of the A4 sheet and 15 mm from its top.
    const QRegularExpressionMatch name =
        QRegularExpression(QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>张伟</word>)re"))
            .match(PdfText(pdf, true));
    QVERIFY(name.hasMatch());
    const qreal mm = 72 / 25.4;
    QVERIFY2(qAbs(name.captured(1).toDouble() - 65 * mm) < 1.5 * mm, qPrintable(name.captured(1)));
    QVERIFY2(name.captured(2).toDouble() > 15 * mm && name.captured(2).toDouble() < 22 * mm,
             qPrintable(name.captured(2)));
}

void TestCardPrinting::exportWritesThePdf()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("名片.pdf"));
    ExportCardPdf(Card(), pdf);
    QVERIFY(PdfText(pdf).contains(QStringLiteral("维莫拉科技有限公司")));

    const QString missing = dir.filePath(QStringLiteral("absent/名片.pdf"));
    try {
        ExportCardPdf(Card(), missing);
        QFAIL("exported into a missing folder");
    } catch (const VelmoraError& e) {
        QCOMPARE(
            e.text(),
            QStringLiteral("Cannot create file \"%1\". 文件或文件夹不存在（No such file or directory）").arg(missing));
    }
}

QTEST_MAIN(TestCardPrinting)
#include "tst_cardprinting.moc"
