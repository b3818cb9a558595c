// The card's printed page: its PDF read back by poppler's pdftotext and pdfinfo (the text, where
// each word lies, one A4 page), no ink outside the card whatever the card holds, and `velmora
// print` run as a program, its failures included.
#include "cardfile/cardform.h"
#include "cardprint/cardpage.h"
#include "qrcode/cardqr.h"
#include "tests/support/gbktext.h"
#include "tests/support/runcli.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// PDF lengths are in points, 72 to an inch of 25.4 mm, so one millimetre is about 2.83 points. The
// word boxes from pdftotext are checked against the card's rectangle in this unit.
constexpr qreal PointsPerMm = 72 / 25.4;

// FullCard and LongCard start from this card and add to it or overwrite it, so a change here
// reaches the expectations of nearly every test below, the command line ones included.
TmsVCard ChineseCard()
{
    TmsVCard card;
    card.Identification.FormattedName = gbk("张伟");
    card.Identification.Name.FamilyName = gbk("张");
    card.Identification.Name.GivenName = gbk("伟");
    card.BusinessInfo.Title = gbk("经理");
    card.BusinessInfo.Company.Name = gbk("维莫拉科技有限公司");
    card.BusinessInfo.Company.AUnit = gbk("销售部");
    card.TelecomInfo.Phone1.Number = "13800000001";
    card.TelecomInfo.Phone4.Number = "010-62345678";
    card.TelecomInfo.Email2.Address = "zhangwei@velmora.example";
    // Region, locality and extended address are expected on the page as one run, 北京市海淀区中关村大街1号,
    // with nothing between them.
    card.DeliveryInfo.Address2.Region = gbk("北京市");
    card.DeliveryInfo.Address2.Locality = gbk("海淀区");
    card.DeliveryInfo.Address2.ExtendedAddress = gbk("中关村大街1号");
    card.ExplanatoryInfo.URL1 = WebPlaceholder; // untouched: not printed
    card.ExplanatoryInfo.URL2 = "http://www.velmora.example";
    SetEditorKinds(card);
    return card;
}

// Every contact the card has, each of a usual length: more lines than fit under one another.
TmsVCard FullCard()
{
    // Four contacts come from the base card: Phone1, Phone4, Email2 and URL2. With the five set
    // here the card has five phone numbers, two e-mail addresses and two web addresses; URL1
    // replaces the placeholder.
    TmsVCard card = ChineseCard();
    card.TelecomInfo.Phone2.Number = "010-82345670";
    card.TelecomInfo.Phone3.Number = "010-82345671";
    card.TelecomInfo.Phone5.Number = "010-62345679";
    card.TelecomInfo.Email1.Address = "zw@home.example";
    card.ExplanatoryInfo.URL1 = "http://zhangwei.example";
    return card;
}

// Every field too long for the card, and every contact line there is.
TmsVCard LongCard()
{
    TmsVCard card = ChineseCard();
    // 38 characters: two, then three repeated 12 times. The bytes are GBK, and repeating whole
    // characters splits none of them. The test looks only for the first five, which must survive
    // the shortening.
    card.Identification.FormattedName = gbk("欧阳") + gbk("长名字").repeated(12);
    card.BusinessInfo.Title = gbk("高级副总经理兼首席技术官").repeated(3);
    card.BusinessInfo.Company.Name = gbk("维莫拉国际电子名片科技股份有限公司").repeated(3);
    card.BusinessInfo.Company.AUnit = gbk("华东区大客户销售与渠道拓展部").repeated(2);
    card.TelecomInfo.Phone2.Number = "+86 21 5555 0000 ext. 1234567890 1234567890";
    card.TelecomInfo.Phone3.Number = "021-55550001";
    card.TelecomInfo.Phone5.Number = "010-62345679";
    card.TelecomInfo.Email1.Address = "a.very.long.personal.address.for.testing.overflow@mail.velmora.example";
    card.DeliveryInfo.Address2.Street = gbk("中关村大街一号院");
    card.DeliveryInfo.Address2.ExtendedAddress = gbk("中关村软件园二期科技大厦东座十八层1801室").repeated(2);
    // More than 100 bytes without a single space, so there is no word boundary at which the
    // address could be wrapped.
    card.ExplanatoryInfo.URL1 = "http://" + QByteArray("www.").repeated(20) + "velmora.example/about/me";
    return card;
}

// The standard output of a reader run on a file, or "<... failed: ...>".
QByteArray Run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    // waitForFinished is also false when the program could not be started, so a tool that is not
    // installed ends here too. The exit status comes before the exit code because the code means
    // something only after a normal exit. The failure text takes the place of the output, so a
    // caller's search in it fails and shows the reason.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return "<" + program.toUtf8() + " failed: " + process.readAllStandardError() + '>';
    return process.readAllStandardOutput();
}

QString PdfText(const QString& pdf)
{
    // The "-" in place of an output file sends the text to standard output, where Run collects it.
    return QString::fromUtf8(Run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
}

// The words pdftotext finds, each with its box in points from the page's top left corner.
QList<std::pair<QString, QRectF>> PdfWords(const QString& pdf)
{
    const QString html =
        QString::fromUtf8(Run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}));
    // The raw string needs its own delimiter, re, because the pattern contains )" and a plain raw
    // string would end there. The four numbers are the left, top, right and bottom of the box. The
    // word is taken as it stands in the HTML, entities undecoded, which is enough for the failure
    // message it is used in.
    static const QRegularExpression word(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<std::pair<QString, QRectF>> words;
    for (const QRegularExpressionMatch& m : word.globalMatch(html)) {
        const QPointF from(m.captured(1).toDouble(), m.captured(2).toDouble());
        const QPointF to(m.captured(3).toDouble(), m.captured(4).toDouble());
        words.append({m.captured(5), QRectF(from, to)});
    }
    return words;
}

QString WritePdf(const QTemporaryDir& dir, const QByteArray& bytes)
{
    // The name is fixed, so a second call with the same folder replaces the first PDF. QFile
    // closes and flushes when the function returns, before the path reaches another program. An
    // empty path means the file could not be opened or written.
    const QString path = dir.filePath(QStringLiteral("card.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

bool IsInk(QRgb pixel)
{
    // One channel below 250 is enough: (249, 255, 255) is ink, (250, 250, 250) still counts as
    // paper. The slack lets a barely tinted pixel pass as white.
    return qRed(pixel) < 250 || qGreen(pixel) < 250 || qBlue(pixel) < 250;
}

} // namespace

// Qt Test runs the slots in this order, and a slot named with _data fills the table for the test
// of that name, which then runs once a row. The PDF tests need pdftotext, pdfinfo, pdftoppm and
// zbarimg on the path.
class TestCardPrint : public QObject {
    Q_OBJECT
private slots:
    void pdfReadsBack_data();
    void pdfReadsBack();
    void qrCodeScansFromThePage();
    void noInkOutsideTheCard_data();
    void noInkOutsideTheCard();
    void cliPrints();
    void cliFailures_data();
    void cliFailures();
};

void TestCardPrint::pdfReadsBack_data()
{
    QTest::addColumn<TmsVCard>("card");
    QTest::addColumn<QStringList>("texts");
    // Each entry of texts must be found and no entry of absent may be. The ellipsis serves on both
    // sides: absent from the card of every contact, where nothing may be shortened, and required
    // for the long texts.
    QTest::addColumn<QStringList>("absent");
    QTest::newRow("typical") << ChineseCard()
                             << QStringList{QStringLiteral("张伟"),
                                            QStringLiteral("维莫拉科技有限公司"),
                                            QStringLiteral("销售部"),
                                            QStringLiteral("经理"),
                                            QStringLiteral("移动电话"),
                                            QStringLiteral("13800000001"),
                                            QStringLiteral("业务电话"),
                                            QStringLiteral("010-62345678"),
                                            QStringLiteral("zhangwei@velmora.example"),
                                            QStringLiteral("北京市海淀区中关村大街1号"),
                                            QStringLiteral("www.velmora.example")}
                             << QStringList{QStringLiteral("个人网站"), QStringLiteral("传真")};
    // Two to a line rather than anything left out: both web addresses are there.
    QTest::newRow("every contact") << FullCard()
                                   << QStringList{QStringLiteral("13800000001"),
                                                  QStringLiteral("010-82345671"),
                                                  QStringLiteral("zw@home.example"),
                                                  QStringLiteral("zhangwei.example"),
                                                  QStringLiteral("www.velmora.example"),
                                                  QStringLiteral("zhangwei@velmora.example"),
                                                  QStringLiteral("北京市海淀区中关村大街1号")}
                                   << QStringList{QStringLiteral("…")};
    // Cut short, but the beginnings are there.
    QTest::newRow("long texts") << LongCard()
                                << QStringList{QStringLiteral("欧阳长名字"), QStringLiteral("维莫拉国际"),
                                               QStringLiteral("13800000001"), QStringLiteral("…")}
                                << QStringList{};
}

// The same PDF is read three times: pdfinfo gives the page count, size and title, pdftotext the
// running text, and pdftotext with boxes the place of each word.
void TestCardPrint::pdfReadsBack()
{
    QFETCH(TmsVCard, card);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, absent);
    QTemporaryDir dir;
    const QString pdf = WritePdf(dir, CardPdf(card, CardPage::CardName(card)));
    QVERIFY(!pdf.isEmpty());

    const QString info = QString::fromUtf8(Run(QStringLiteral("pdfinfo"), {pdf}));
    // The line breaks at both ends pin the whole line, so a count such as 12 does not pass for 1.
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("\nPages: +1\n"))), qPrintable(info));
    // A4 is 210 x 297 mm, which is 595.28 x 841.89 points. The height may be stated as 841.89 or
    // rounded to 842, so the pattern takes both.
    QVERIFY2(info.contains(
                 QRegularExpression(QStringLiteral("\nPage size: +595(\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)\n"))),
             qPrintable(info));
    // The run of spaces is the padding pdfinfo puts before its values, and has to match exactly.
    QVERIFY2(info.contains(QStringLiteral("Title:           ") + CardPage::CardName(card)), qPrintable(info));

    // A value too long for its line goes on on the next: read as one.
    const QString text = PdfText(pdf).remove(u'\n');
    for (const QString& expected : texts)
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + text));
    for (const QString& unexpected : absent)
        QVERIFY2(!text.contains(unexpected), qPrintable(unexpected + QStringLiteral(" in:\n") + text));

    // Every word lies inside the card: 90 x 54 mm, centred across the page, 15 mm from the top.
    const QRectF card_(QPointF(60 * PointsPerMm, 15 * PointsPerMm), QSizeF(90 * PointsPerMm, 54 * PointsPerMm));
    // On a page 210 mm wide a 90 mm card leaves 60 mm on either side. In points the card reaches
    // from about 170.1 to 425.2 across and from 42.5 to 195.6 down.
    const auto words = PdfWords(pdf);
    // Without this the loop below would pass on an empty list, as when pdftotext fails or its
    // output no longer fits the pattern. The half point allowed in the loop is under 0.2 mm.
    QVERIFY(words.size() >= texts.size());
    for (const auto& [word, box] : words)
        QVERIFY2(card_.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box), qPrintable(QStringLiteral("%1 at %2,%3 - %4,%5")
                                                                                    .arg(word)
                                                                                    .arg(box.left())
                                                                                    .arg(box.top())
                                                                                    .arg(box.right())
                                                                                    .arg(box.bottom())));
}

// The page printed at 300 dpi (pdftoppm) and scanned (zbarimg): the symbol is the card's vCard. A card
// whose symbol would be too fine to scan gets none.
void TestCardPrint::qrCodeScansFromThePage()
{
    QTemporaryDir dir;
    // Takes a card through PDF, PNG and scanner and returns the bytes read, or nothing when no
    // symbol is found. Each call overwrites the card.pdf and page.png of the one before.
    const auto scanned = [&](const TmsVCard& card) {
        const QString pdf = WritePdf(dir, CardPdf(card, QString()));
        // No extension here: pdftoppm adds .png itself, and -singlefile keeps it from adding a
        // page number, so the scanner can be given page.png.
        const QString png = dir.filePath(QStringLiteral("page"));
        Run(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("300"),
                                         QStringLiteral("-singlefile"), pdf, png});
        QProcess zbar;
        // --raw leaves out the symbol type before the data, -q the summary, and -Sbinary keeps the
        // bytes from being converted, so they can be compared with the payload one by one. Run is
        // not used because zbarimg exits with an error when it finds no symbol, which is the
        // expected result for the long card.
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"),
                                               QStringLiteral("-Sbinary"), png + QStringLiteral(".png")});
        zbar.waitForFinished(30000);
        QByteArray out = zbar.readAllStandardOutput();
        // Only a bare line feed is taken off, since CR LF at the end belongs to the vCard. A
        // result ending in CR LF LF thus becomes CR LF, and one ending in CR LF stays whole.
        if (out.endsWith('\n') && !out.endsWith("\r\n"))
            out.chop(1); // zbarimg ends what it prints with a newline of its own
        return out;
    };
    QCOMPARE(scanned(ChineseCard()), CardQr::Make(ChineseCard()).payload);
    // A card of every contact keeps its code beside them.
    QCOMPARE(scanned(FullCard()), CardQr::Make(FullCard()).payload);
    QCOMPARE(scanned(LongCard()), QByteArray());
}

void TestCardPrint::noInkOutsideTheCard_data()
{
    QTest::addColumn<TmsVCard>("card");
    QTest::addColumn<bool>("qrCode");
    QTest::newRow("typical") << ChineseCard() << true;
    QTest::newRow("typical, no QR code") << ChineseCard() << false;
    QTest::newRow("long texts") << LongCard() << true;
    QTest::newRow("long texts, no QR code") << LongCard() << false;
    QTest::newRow("empty") << TmsVCard() << true;
    // The name and the whole business block go, leaving long contacts and addresses to be laid out
    // with nothing above them.
    TmsVCard nameless = LongCard();
    nameless.Identification.FormattedName.clear();
    nameless.BusinessInfo = TmsBusinessInfo();
    QTest::newRow("contacts alone") << nameless << true;
}

// The page drawn at 100 dpi: the cut line is the card's edge, and between it and the text there is
// a white margin, so whatever was too long has been cut short, not drawn over the edge.
void TestCardPrint::noInkOutsideTheCard()
{
    QFETCH(TmsVCard, card);
    QFETCH(bool, qrCode);
    // At 100 dpi, 210 mm is 826.8 dots and 297 mm is 1169.3.
    QImage page(827, 1169, QImage::Format_RGB32); // A4
    // 100 dots an inch are 3937 dots a metre. This has to be set before the painter opens, because
    // fonts sized in points are scaled by the image's resolution.
    page.setDotsPerMeterX(3937);
    page.setDotsPerMeterY(3937);
    // A new QImage holds uninitialised pixels, which would be taken for ink.
    page.fill(Qt::white);
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&page);
        CardPage::Options options;
        options.qrCode = qrCode;
        DrawCardPage(painter, card, page.rect(), options);
    }
    const qreal dotsPerMm = 100 / 25.4;
    const QRectF edge = CardPage::CardRect(page.rect(), dotsPerMm);
    // CardRect is held against fixed figures first, 15 mm from the top and centred across, because
    // the rectangles below are all derived from it.
    QCOMPARE(edge.top(), 15 * dotsPerMm);
    QCOMPARE(edge.center().x(), page.width() / 2.0);
    // One pixel of slack on each side for the thickness of the cut line.
    const QRectF outer = edge.adjusted(-1, -1, 1, 1);
    // The margin is the band from 0.8 to 4 mm inside the edge, about 3 to 16 pixels here. Its
    // first 0.8 mm is left out so that the cut line is not reported.
    const QRectF marginOuter = edge.adjusted(0.8 * dotsPerMm, 0.8 * dotsPerMm, -0.8 * dotsPerMm, -0.8 * dotsPerMm);
    const QRectF marginInner = edge.adjusted(4 * dotsPerMm, 4 * dotsPerMm, -4 * dotsPerMm, -4 * dotsPerMm);
    int inside = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            if (!IsInk(page.pixel(x, y)))
                continue;
            const QRectF pixel(x, y, 1, 1);
            QVERIFY2(outer.contains(pixel), qPrintable(QStringLiteral("ink outside the card at %1,%2").arg(x).arg(y)));
            // A pixel across the 4 mm line is judged by its centre, so ink that barely touches the
            // band is let through. Only pixels wholly within the inner rectangle are counted
            // below.
            QVERIFY2(!marginOuter.contains(pixel) || marginInner.contains(pixel.center()),
                     qPrintable(QStringLiteral("ink in the card's margin at %1,%2").arg(x).arg(y)));
            if (marginInner.contains(pixel))
                ++inside;
        }
    }
    // The cut line is drawn, and so is the card when it holds anything.
    QVERIFY(IsInk(page.pixel(int(edge.center().x()), int(edge.top()))));
    // This works both ways: a card with content must leave ink inside, and the empty card must
    // leave none.
    QCOMPARE(inside > 0, card != TmsVCard());
}

void TestCardPrint::cliPrints()
{
    QTemporaryDir dir;
    // Both file names are Chinese, so the arguments have to reach the program and the file system
    // unharmed.
    const QString card = dir.filePath(QStringLiteral("张伟.obn"));
    SaveCardFile(ChineseCard(), card);
    const QString pdf = dir.filePath(QStringLiteral("张伟.pdf"));
    const CliRun run = runCli({QStringLiteral("print"), card, QStringLiteral("-o"), pdf});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.err, QByteArray());
    const QString text = PdfText(pdf);
    for (const char* expected : {"张伟", "维莫拉科技有限公司", "13800000001"})
        QVERIFY2(text.contains(QString::fromUtf8(expected)), qPrintable(text));
    QVERIFY(QString::fromUtf8(Run(QStringLiteral("pdfinfo"), {pdf})).contains(QStringLiteral("Title:           张伟")));

    const CliRun help = runCli({QStringLiteral("print"), QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("usage: velmora print CARD.obn -o FILE.pdf"));
    // A wrong command line exits with 2, while a print that fails exits with 1, as cliFailures
    // expects.
    const CliRun noOutput = runCli({QStringLiteral("print"), card});
    QCOMPARE(noOutput.exitCode, 2);
}

void TestCardPrint::cliFailures_data()
{
    QTest::addColumn<QString>("card");   // relative to a fresh folder holding card.obn and a file "plain"
    QTest::addColumn<QString>("output"); // likewise
    // 0 for the rows that need no limit. The last row sets 4096 bytes, which the PDF has to exceed
    // for the error to appear.
    QTest::addColumn<rlim_t>("fileSizeLimit");
    QTest::addColumn<QString>("error"); // with %1 for the folder
    QTest::newRow("missing card")
        << QStringLiteral("absent.obn") << QStringLiteral("out.pdf") << rlim_t(0)
        << QStringLiteral("Cannot open file \"%1/absent.obn\". 文件或文件夹不存在（No such file or directory）");
    QTest::newRow("missing folder")
        << QStringLiteral("card.obn") << QStringLiteral("absent/out.pdf") << rlim_t(0)
        << QStringLiteral("Cannot create file \"%1/absent/out.pdf\". 文件或文件夹不存在（No such file or directory）");
    QTest::newRow("a file for a folder")
        << QStringLiteral("card.obn") << QStringLiteral("plain/out.pdf") << rlim_t(0)
        << QStringLiteral("Cannot create file \"%1/plain/out.pdf\". 路径中有一部分不是文件夹（Not a directory）");
    // As on a full disk: the old file stays.
    QTest::newRow("file size limit") << QStringLiteral("card.obn") << QStringLiteral("plain") << rlim_t(4096)
                                     << QStringLiteral(
                                            "Cannot create file \"%1/plain\". 文件超出了允许的大小（File too large）");
}

void TestCardPrint::cliFailures()
{
    QFETCH(QString, card);
    QFETCH(QString, output);
    QFETCH(rlim_t, fileSizeLimit);
    QFETCH(QString, error);
    QTemporaryDir dir;
    SaveCardFile(ChineseCard(), dir.filePath(QStringLiteral("card.obn")));
    QFile plain(dir.filePath(QStringLiteral("plain")));
    // This file is the bystander of most rows, a false folder in one and the output itself in the
    // last. Its three bytes must be unchanged at the end.
    QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("old") == 3);
    plain.close();
    CliOptions options;
    options.fileSizeLimit = fileSizeLimit;
    const CliRun run =
        runCli({QStringLiteral("print"), dir.filePath(card), QStringLiteral("-o"), dir.filePath(output)}, options);
    QCOMPARE(run.exitCode, 1);
    // The whole of standard error is compared, so the one message and its line break must be all
    // the program prints there.
    QCOMPARE(QString::fromUtf8(run.err), error.arg(dir.path()) + QLatin1Char('\n'));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out.pdf"))));
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QCOMPARE(plain.readAll(), QByteArray("old"));
}

// Drawing text with QPainter needs a GUI application object, which this macro creates.
QTEST_MAIN(TestCardPrint)
#include "tst_cardprint.moc"
