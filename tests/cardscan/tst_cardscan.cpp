// Whole scans through PP-OCR (the shipped models): a drawn card of each common layout, rare compound
// family names in bold, photos turned by quarter turns and taken at an angle, a card with a QR
// code, each field checked; Tesseract behind the same interface; a huge picture scaled down as it
// is read; pictures without a card's text, files that are no picture; `velmora scan` writing the
// card file and the fields as JSON.
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardscan/cardqrcode.h"
#include "cardscan/cardscanner.h"
#include "cardscan/ppocrengine.h"
#include "cardscan/scanpicture.h"
#include "cardscan/tesseractengine.h"
#include "qrcode/cardqr.h"
#include "tests/support/runcli.h"
#include "tests/support/scansamples.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <qrencode.h>

using ScanSamples::Layout;
using ScanSamples::Truth;
// QTest::addColumn and QFETCH carry values through Qt's metatype system, so Truth has to be
// declared to it here, at global scope and ahead of the data tables that use it as a column.
Q_DECLARE_METATYPE(Truth)

namespace {

// Fields are filled by position, so the list must follow the order of ScanField.
// QStringList::value gives an empty string past the end: a list of seven leaves the last two
// fields empty, and entries beyond ScanFieldCount are ignored.
Truth Card(const QStringList& values)
{
    Truth truth;
    for (int i = 0; i < ScanFieldCount; ++i)
        truth[std::size_t(i)] = values.value(i);
    return truth;
}

// The card that most tests draw and compare with. Some of its values stand again as literals
// further down (the split family and given name, the e-mail address, the telephone and fax numbers
// in the saved card), so a change here has to be carried into those tests too.
const Truth OuyangCard =
    Card({"欧阳娜娜", "销售经理", "北京星河科技有限公司", "138 1234 5678", "010-88886666", "010-88886667",
          "nana.ouyang@xinghe.com", "北京市海淀区中关村大街27号星河大厦12层", "www.xinghe.com"});

// A phone number as its digits and separators: PP-OCR leaves out the blanks inside a number
// ("138 1234 5678"), which change nothing of it.
QString Comparable(ScanField field, const QString& value)
{
    // Only blanks are dropped, and only in the three number fields. "138 1234 5678" equals
    // "13812345678", but a lost hyphen still counts: "010-88886666" is not "01088886666". A blank
    // in an address or a company name counts as a difference.
    const bool phone = field == ScanField::Mobile || field == ScanField::Telephone || field == ScanField::Fax;
    return phone ? QString(value).remove(u' ') : value;
}

// Every field compared; misread names the one field that Tesseract's chi_sim model is known to
// misread on that card (a character of the address, say): it is expected to fail, so that a change
// that reads it right is noticed and the expectation dropped.
void CompareFields(const FoundFields& found, const Truth& truth, const QString& misread = {})
{
    for (int i = 0; i < ScanFieldCount; ++i) {
        const QString key = QString::fromLatin1(FieldRules::Key(ScanField(i)));
        // The key goes in front of both values so that a failed comparison names the field, as in
        // "email=..." against "email=...".
        const QString got = key + QLatin1Char('=') + Comparable(ScanField(i), found[std::size_t(i)].value);
        const QString want = key + QLatin1Char('=') + Comparable(ScanField(i), truth[std::size_t(i)]);
        // QEXPECT_FAIL applies to the next check only, so it must stand directly before the
        // QCOMPARE. Continue lets the loop go on to the remaining fields after the expected
        // failure. If the values agree after all, QtTest reports an unexpected pass, which counts
        // as a failure.
        if (key == misread)
            QEXPECT_FAIL("", "chi_sim misreads a character of this field at this size", Continue);
        // On a mismatch QCOMPARE returns from CompareFields alone: the fields after it stay
        // unchecked, while the calling test runs on and is marked as failed.
        QCOMPARE(got, want);
    }
}

// Tesseract made to hand over whole lines, as a recogniser of lines does: the text, box and
// confidence of each line, its words dropped.
class WholeLinesEngine final : public OcrEngine {
public:
    explicit WholeLinesEngine(const char* languages) : m_tesseract(languages) {}

    QList<QRect> lineBoxes(const QImage& grey) override { return m_tesseract.lineBoxes(grey); }
    // Runs the real engine and then empties the word list of each line in place, so a caller has
    // to work from the line's own text and box. The loop must take its lines by reference, or the
    // words would be cleared in copies.
    QList<OcrLine> recognise(const QImage& grey, Layout layout) override
    {
        QList<OcrLine> lines = m_tesseract.recognise(grey, layout);
        for (OcrLine& line : lines)
            line.words.clear();
        return lines;
    }
    QString name() const override { return QStringLiteral("Tesseract, whole lines"); }

private:
    TesseractEngine m_tesseract;
};

// The text as a QR code (libqrencode, level M), scale pixels a module, with its quiet zone.
QImage QrImage(const QByteArray& text, int scale)
{
    // libqrencode allocates the code and wants it released with QRcode_free, which the unique_ptr
    // does on each way out. Version 0 lets the library pick the smallest symbol that holds the
    // data. The length is passed explicitly, so the bytes are encoded as they are, whatever their
    // character set.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.constData()), 0, QR_ECLEVEL_M),
        QRcode_free);
    // Encoding fails with a null pointer, for example when the text is too long for a QR code. The
    // null image passes that on, and the caller checks for it.
    if (!code)
        return {};
    // Four modules of white on each side make the 8. A symbol 25 modules wide at scale 5 gives a
    // picture of (25 + 8) * 5 = 165 pixels a side.
    const int side = (code->width + 8) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // The symbol is stored row by row, one byte a module, and only the lowest bit tells dark from
    // light; the higher bits describe the kind of module and have to be masked off. The + 4 moves
    // each module past the quiet zone.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                p.fillRect((x + 4) * scale, (y + 4) * scale, scale, scale, Qt::black);
    return image;
}

// A photo of the card taken at an angle: its far edge shorter than the near one, on a table.
QImage AngledPhoto(const QImage& scan)
{
    const qreal w = scan.width();
    const qreal h = scan.height();
    // The canvas is larger than the scan so that the tilted card fits with table around it: the
    // corners below reach 1.22 of the width and 1.30 of the height, inside 1.3 and 1.4.
    QImage photo(int(w * 1.3), int(h * 1.4), QImage::Format_RGB32);
    photo.fill(QColor(110, 95, 80));
    QTransform tilt;
    // Both polygons list their corners in the same order, top left, top right, bottom right,
    // bottom left; a different order in one of them would twist or mirror the card. For a scan of
    // 1000 by 600 the top edge runs from (220, 72) to (1100, 108), 880 pixels across, and the
    // bottom edge from (60, 744) to (1220, 780), 1160 across.
    const QPolygonF from({QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)});
    const QPolygonF to({QPointF(0.22 * w, 0.12 * h), QPointF(1.10 * w, 0.18 * h), QPointF(1.22 * w, 1.30 * h),
                        QPointF(0.06 * w, 1.24 * h)});
    // quadToQuad reports false when no such transform exists. The null image is caught by the
    // isNull check in readsTurnedAndAngledPhotos.
    if (!QTransform::quadToQuad(from, to, tilt))
        return {};
    QPainter p(&photo);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setTransform(tilt);
    p.drawImage(0, 0, scan);
    return photo;
}

// Gives the full path of the written file, or an empty string if it could not be opened or took
// fewer bytes than given. Empty content is a success, since 0 bytes written equals a size of 0;
// the "empty file" row relies on that. The file is closed as the function returns, so the caller
// can hand the path on at once.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

} // namespace

// QtTest runs the private slots in the order they are declared, with initTestCase first and each
// _data slot before the test it feeds. The tests share one scanner and one temporary directory, so
// a test that writes a file overwrites an earlier one of the same name.
class TestCardScan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsEveryFieldOfEachLayout_data();
    void readsEveryFieldOfEachLayout();
    void readsAPhonePhoto();
    void keepsTheBlanksOfPhoneNumbers_data();
    void keepsTheBlanksOfPhoneNumbers();
    void readsTurnedAndAngledPhotos_data();
    void readsTurnedAndAngledPhotos();
    void qrCodeFillsWhatItHas_data();
    void qrCodeFillsWhatItHas();
    void readsWithTesseract();
    void hugePictureIsScaledDownAsRead();
    void noCardTextIsRefused_data();
    void noCardTextIsRefused();
    void whatIsNoPictureIsRefused_data();
    void whatIsNoPictureIsRefused();
    void cliWritesTheCardAndTheFields();
    void cliMakesNoCardOfNoPicture();
    void cliStoresAStackOfPictures();

private:
    // Null until initTestCase has made it. A skip or a failure there keeps QtTest from running the
    // other tests, so they can use the pointer without checking it.
    std::unique_ptr<CardScanner> m_scanner;
    // Removed with all its files when the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestCardScan::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Asked before the scanner is made: without the models the whole run is skipped instead of
    // failing test by test.
    if (PpOcrEngine::ShippedModels().isEmpty())
        QSKIP("PP-OCR's models are not in the build (scripts/deps fetches them)");
    m_scanner = std::make_unique<CardScanner>();
    // Makes sure the default scanner really runs on PP-OCR, so that the results below are not
    // those of another engine.
    QCOMPARE(m_scanner->engineName(), QStringLiteral("PP-OCRv4"));
}

void TestCardScan::readsEveryFieldOfEachLayout_data()
{
    // The layout travels as an int and is cast back in the test, because only Truth is declared as
    // a metatype here.
    QTest::addColumn<int>("layout");
    QTest::addColumn<QString>("font");
    QTest::addColumn<Truth>("truth");
    // The key of a field that is expected to be misread. It is empty in each row of this table, so
    // PP-OCR has to get all the fields right.
    QTest::addColumn<QString>("misread");
    QTest::newRow("name top left, Chinese labels, compound family name")
        << int(Layout::NameTopLeft) << "WenQuanYi Zen Hei" << OuyangCard << "";
    // An empty string in the truth is checked like any other value: the scan must leave the fax
    // empty and not put the telephone number or other text there.
    QTest::newRow("company above, letters, two columns, no fax")
        << int(Layout::CompanyAbove) << "WenQuanYi Micro Hei"
        << Card({"张伟", "技术总监", "上海华信信息技术股份有限公司", "13912345678", "021-6234 5678", "",
                 "zhangwei@163.com", "上海市浦东新区南京路88号华信广场5层", "www.huaxin-it.com.cn"})
        << "";
    QTest::newRow("name centre, English labels, Ming type, no web site")
        << int(Layout::NameCentre) << "AR PL UMing CN"
        << Card({"司马光", "首席架构师", "深圳博远电子集团有限公司", "137-0000-1234", "0755-26881234", "0755-26881235",
                 "sima.guang@boyuan.com", "深圳市南山区科技园路100号博远中心8层", ""})
        << "";
    QTest::newRow("two columns, Chinese labels")
        << int(Layout::TwoColumnsCn) << "WenQuanYi Zen Hei"
        << Card({"李晓东", "项目经理", "杭州云帆咨询有限公司", "18612345678", "0571-8765 4321", "0571-8765 4322",
                 "lixiaodong@yunfan.com", "杭州市西湖区学院路27号云帆大厦3层", "www.yunfan.com"})
        << "";
    // Rare compound family names in bold: what Tesseract's small chi_sim model misreads most.
    QTest::newRow("慕容, name centre, Ming type")
        << int(Layout::NameCentre) << "AR PL UMing CN"
        << Card({"慕容雪", "财务总监", "成都天府投资有限公司", "150 2811 3456", "028-85551234", "028-85551235",
                 "murong.xue@tianfu.cn", "成都市武侯区天府大道北段1700号", "www.tianfu.cn"})
        << "";
    QTest::newRow("诸葛, company above") << int(Layout::CompanyAbove) << "WenQuanYi Zen Hei"
                                         << Card({"诸葛明", "研发工程师", "武汉长江智能制造有限公司", "13607181234",
                                                  "027-8765 1234", "", "zhuge.ming@cjzn.com",
                                                  "武汉市洪山区光谷大道77号", "www.cjzn.com"})
                                         << "";
    // The blank after a bracketed area code is as narrow as one between digits that stand apart.
    QTest::newRow("area codes in brackets")
        << int(Layout::NameTopLeft) << "WenQuanYi Micro Hei"
        << Card({"赵一鸣", "运营经理", "长沙启明网络科技有限公司", "13911112222", "(0731) 4949653", "(0731) 8496 7260",
                 "yiming@qiming.cn", "长沙市岳麓区五一大道88号", "www.qiming.cn"})
        << "";
}

void TestCardScan::readsEveryFieldOfEachLayout()
{
    QFETCH(int, layout);
    QFETCH(QString, font);
    QFETCH(Truth, truth);
    QFETCH(QString, misread);
    const QImage picture = ScanSamples::DrawCard(truth, Layout(layout), font);
    // Number fields are compared without their blanks here; whether the blanks themselves come out
    // right is the matter of keepsTheBlanksOfPhoneNumbers.
    CompareFields(m_scanner->scanImage(picture, QStringLiteral("card")).fields, truth, misread);
}

void TestCardScan::readsAPhonePhoto()
{
    // The fixed seed makes the generator give the same numbers on each run, so a failure can be
    // repeated.
    QRandomGenerator random(7);
    const QImage scan = ScanSamples::DrawCard(OuyangCard, Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei"));
    const QImage photo = ScanSamples::PhotoOf(scan, -3.0, 65, random);
    CompareFields(m_scanner->scanImage(photo, QStringLiteral("photo")).fields, OuyangCard);
}

void TestCardScan::keepsTheBlanksOfPhoneNumbers_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<QString>("font");
    // Each number is both what is drawn and what must come back, blanks included: "195 6310 5136"
    // has to keep its two, and "18652330508" must not gain one.
    QTest::addColumn<QString>("mobile");
    QTest::addColumn<QString>("telephone");
    // The recogniser reads few of the blanks between groups of digits; a "1" stands in a wide
    // cell, and the blank beside it is no group's end.
    QTest::newRow("blanks after groups with 1s in them") << int(Layout::NameCentre) << "WenQuanYi Micro Hei"
                                                         << "195 6310 5136"
                                                         << "021-8314 5990";
    QTest::newRow("blanks in a mobile number, two columns") << int(Layout::TwoColumnsCn) << "WenQuanYi Micro Hei"
                                                            << "136 7737 3049"
                                                            << "025-6501 7238";
    QTest::newRow("no blanks, a 1 beside wide digits") << int(Layout::NameTopLeft) << "WenQuanYi Zen Hei"
                                                       << "18652330508"
                                                       << "025-58319188";
    QTest::newRow("no blanks in a Ming font") << int(Layout::NameTopLeft) << "AR PL UMing CN"
                                              << "16172059118"
                                              << "0512-82377483";
}

void TestCardScan::keepsTheBlanksOfPhoneNumbers()
{
    QFETCH(int, layout);
    QFETCH(QString, font);
    QFETCH(QString, mobile);
    QFETCH(QString, telephone);
    // Works on a copy, so the shared card keeps its own numbers for the other tests. With the fax
    // cleared, the truth holds no number besides the two compared below.
    Truth truth = OuyangCard;
    truth[std::size_t(ScanField::Mobile)] = mobile;
    truth[std::size_t(ScanField::Telephone)] = telephone;
    truth[std::size_t(ScanField::Fax)].clear();
    const QImage picture = ScanSamples::DrawCard(truth, Layout(layout), font);
    const FoundFields found = m_scanner->scanImage(picture, QStringLiteral("card")).fields;
    // Compared directly and not through Comparable, which would remove the very blanks this test
    // is about.
    QCOMPARE(found[std::size_t(ScanField::Mobile)].value, mobile);
    QCOMPARE(found[std::size_t(ScanField::Telephone)].value, telephone);
}

void TestCardScan::readsTurnedAndAngledPhotos_data()
{
    QTest::addColumn<QImage>("photo");
    // How many quarter turns the scan must report to bring the picture upright. A photo turned
    // clockwise by 90 degrees needs three more, (4 - 1) % 4 = 3; one turned by 180 needs two, and
    // one turned by 270 needs one. The photo taken at an angle stands upright already and expects
    // 0.
    QTest::addColumn<int>("quarterTurns");
    QRandomGenerator random(11);
    const QImage scan = ScanSamples::DrawCard(OuyangCard, Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei"));
    // Turned clockwise by the photo; the scan turns it back by the rest of a whole turn.
    for (const int turns : {1, 2, 3})
        QTest::addRow("turned %d degrees", turns * 90)
            << ScanSamples::PhotoOf(scan, 2.0, 80, random).transformed(QTransform().rotate(90.0 * turns))
            << (4 - turns) % 4;
    QTest::newRow("taken at an angle") << AngledPhoto(scan) << 0;
}

void TestCardScan::readsTurnedAndAngledPhotos()
{
    QFETCH(QImage, photo);
    QFETCH(int, quarterTurns);
    // AngledPhoto gives a null image when its transform cannot be made; stopping here keeps that
    // apart from a failure to read the card.
    QVERIFY(!photo.isNull());
    const CardScan result = m_scanner->scanImage(photo, QStringLiteral("photo"));
    QCOMPARE(result.quarterTurns, quarterTurns);
    CompareFields(result.fields, OuyangCard);
}

void TestCardScan::qrCodeFillsWhatItHas_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("want"); // field=value of what the code gives and the print does not say
    // The print says 海淀; the code is exact and wins where the two differ.
    TmsVCard card;
    // The card record holds its text as GBK bytes, so Chinese names are converted from Unicode
    // first. The e-mail address and the number below are plain ASCII, which is the same in GBK.
    card.Identification.Name.FamilyName = Gbk::fromUnicode(QStringLiteral("欧阳"));
    card.Identification.Name.GivenName = Gbk::fromUnicode(QStringLiteral("娜娜"));
    card.TelecomInfo.Email2.Address = "nana@xinghe.example";
    // Differs from the printed mobile number on purpose of the check below: the scan must return
    // this one, which shows that the code was preferred to the print.
    card.TelecomInfo.Phone1.Number = "139 0000 1111";
    // The payload comes from the program's own CardQr::Make, so this row takes a card through
    // writing and reading. The MECARD row is written out by hand, with a comma between family and
    // given name.
    QTest::newRow("vCard") << CardQr::Make(card).payload << "email=nana@xinghe.example";
    QTest::newRow("MECARD") << QByteArray("MECARD:N:欧阳,娜娜;TEL:13900001111;EMAIL:nana@xinghe.example;;")
                            << "email=nana@xinghe.example";
}

void TestCardScan::qrCodeFillsWhatItHas()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, want);
    QImage scan = ScanSamples::DrawCard(OuyangCard, Layout::CompanyAbove, QStringLiteral("WenQuanYi Zen Hei"))
                      .convertToFormat(QImage::Format_RGB32);
    const QImage qr = QrImage(code, 5);
    QVERIFY(!qr.isNull());
    {
        // The inner block ends the painter before the picture is scanned, so that all drawing is
        // finished and the image is no longer held by an active painter.
        QPainter p(&scan);
        // Placed in the bottom right corner, 10 pixels from both edges. The code's image brings
        // its own white border, which covers whatever was drawn beneath it.
        p.drawImage(scan.width() - qr.width() - 10, scan.height() - qr.height() - 10, qr);
    }
    const CardScan result = m_scanner->scanImage(scan, QStringLiteral("card"));
    // The scan has to hand back the very bytes that were encoded, not a decoded or converted text.
    QCOMPARE(result.qrCode, code);
    const FoundField& email = result.fields[std::size_t(ScanField::Email)];
    QCOMPARE(QStringLiteral("email=") + email.value, want);
    // A value taken from the code carries full confidence, unlike one recognised from print.
    QCOMPARE(email.confidence, 100.0f);
    // The vCard row writes the number with blanks and the MECARD row without; Comparable brings
    // both to the same digits.
    QCOMPARE(Comparable(ScanField::Mobile, result.fields[std::size_t(ScanField::Mobile)].value),
             QStringLiteral("13900001111"));
    QCOMPARE(result.fields[std::size_t(ScanField::Name)].value, QStringLiteral("欧阳娜娜"));
    // What the code leaves out comes from the print.
    QCOMPARE(result.fields[std::size_t(ScanField::Company)].value, OuyangCard[std::size_t(ScanField::Company)]);
    QCOMPARE(result.fields[std::size_t(ScanField::Address)].value, OuyangCard[std::size_t(ScanField::Address)]);
}

void TestCardScan::readsWithTesseract()
{
    // Another recogniser drops in behind OcrEngine: Tesseract, here as lines without words, still
    // gives the card.
    CardScanner scanner(CardScanner::Options(), std::make_unique<WholeLinesEngine>("chi_sim+eng"),
                        std::make_unique<WholeLinesEngine>("chi_sim"));
    const QImage picture = ScanSamples::DrawCard(OuyangCard, Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei"));
    const CardScan result = scanner.scanImage(picture, QStringLiteral("card"));
    // all_of is also true for an empty list, so this shows only that no line kept its words. That
    // lines were read at all is shown by the field comparison that follows.
    QVERIFY(
        std::all_of(result.lines.cbegin(), result.lines.cend(), [](const OcrLine& l) { return l.words.isEmpty(); }));
    CompareFields(result.fields, OuyangCard, QStringLiteral("address")); // 海淀 as 海演
}

void TestCardScan::hugePictureIsScaledDownAsRead()
{
    // A 9 000 pixel wide photo (a card at 1 000 dpi): read at most 3 200 wide, and still a card.
    const QImage scan = ScanSamples::DrawCard(OuyangCard, Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei"));
    // Scaling to a width keeps the proportions, so the width stays the longer side of this card
    // and is the one that the limit acts on.
    const QImage huge = scan.scaledToWidth(9000, Qt::SmoothTransformation).convertToFormat(QImage::Format_Grayscale8);
    const QString path = m_dir.filePath(QStringLiteral("huge.jpg"));
    QVERIFY(huge.save(path, "JPEG", 85));
    // Loaded once directly to check size and format, then again through scan(path), which starts
    // from the file, whereas scanImage is given a picture already in memory.
    const QImage loaded = ScanPicture::Load(path);
    QCOMPARE(loaded.width(), ScanPicture::MaxSide);
    QCOMPARE(loaded.format(), QImage::Format_Grayscale8);
    const FoundFields fields = m_scanner->scan(path).fields;
    QCOMPARE(fields[std::size_t(ScanField::Name)].value, OuyangCard[std::size_t(ScanField::Name)]);
    QCOMPARE(Comparable(ScanField::Mobile, fields[std::size_t(ScanField::Mobile)].value),
             Comparable(ScanField::Mobile, OuyangCard[std::size_t(ScanField::Mobile)]));
}

void TestCardScan::noCardTextIsRefused_data()
{
    QTest::addColumn<QImage>("picture");
    QImage white(1063, 638, QImage::Format_RGB32);
    // A QImage made from a size has undefined pixels until it is filled.
    white.fill(Qt::white);
    QTest::newRow("blank paper") << white;
    // QImage shares its pixels until one copy is written to. Painting on drawing detaches it, so
    // white stays blank for the last row.
    QImage drawing = white;
    {
        QPainter p(&drawing);
        p.setPen(QPen(Qt::darkBlue, 6));
        p.drawEllipse(100, 100, 300, 300);
        p.fillRect(600, 150, 250, 120, Qt::darkRed);
        p.drawLine(50, 550, 1000, 520);
    }
    QTest::newRow("shapes, no text") << drawing;
    // Five pixels high, too small to hold a line of text; the test therefore also accepts the
    // message about size.
    QTest::newRow("a few pixels") << white.scaled(8, 5);
}

void TestCardScan::noCardTextIsRefused()
{
    QFETCH(QImage, picture);
    try {
        // The name given here is only a label for messages. It has to appear in the error, so that
        // a user with several pictures can tell which one was refused.
        m_scanner->scanImage(picture, QStringLiteral("空白.png"));
        // Reached only if the scan returns normally. An exception of another type than
        // VelmoraError is not caught below and fails the test as well.
        QFAIL("a card was made of a picture without text");
    } catch (const VelmoraError& e) {
        QVERIFY2(e.text().contains(QStringLiteral("空白.png")), qPrintable(e.text()));
        QVERIFY2(e.text().contains(QStringLiteral("没有认出")) || e.text().contains(QStringLiteral("太小")),
                 qPrintable(e.text()));
    }
}

void TestCardScan::whatIsNoPictureIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says");
    // The extension promises a PNG but the bytes are text, so the refusal has to rest on the
    // content.
    QTest::newRow("text named .png") << "card.png" << QByteArray("BEGIN:VCARD\r\nFN:张伟\r\nEND:VCARD\r\n")
                                     << "不是 PNG 或 JPEG 图片";
    QTest::newRow("empty file") << "empty.jpg" << QByteArray() << "是空的";
    // The length is given because the bytes contain zeros; without it QByteArray would stop at the
    // first one, after 7 of the 14 bytes.
    QTest::newRow("GIF is not offered") << "card.gif" << QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14)
                                        << "不是 PNG 或 JPEG 图片";
    // 8 bytes of signature, 4 of chunk length, the 4 letters IHDR and 3 of the 4 bytes of the
    // width make 19. The start is that of a real PNG, so the file is recognised as one and fails
    // only when it is decoded, hence the different message.
    QTest::newRow("cut-off PNG") << "cut.png" << QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x04", 19)
                                 << "无法读入";
}

void TestCardScan::whatIsNoPictureIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    const QString path = WriteFile(m_dir, name, bytes);
    // A file that could not be written would also make the scan fail; this keeps such a failure
    // from being taken for a refusal.
    QVERIFY(!path.isEmpty());
    try {
        m_scanner->scan(path);
        QFAIL("a card was made of no picture");
    } catch (const VelmoraError& e) {
        QVERIFY2(e.text().contains(says), qPrintable(e.text()));
    }
}

void TestCardScan::cliWritesTheCardAndTheFields()
{
    const QString picture = m_dir.filePath(QStringLiteral("名片.png"));
    // The names of picture and card are Chinese, so the run also shows that such paths survive the
    // command line and the file system.
    QVERIFY(ScanSamples::DrawCard(OuyangCard, Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei")).save(picture));
    const QString card = m_dir.filePath(QStringLiteral("欧阳娜娜.obn"));
    const CliRun run = runCli({QStringLiteral("scan"), picture, QStringLiteral("-o"), card, QStringLiteral("--json")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Output that is not valid JSON gives an empty object, and the comparisons below then fail.
    const QJsonObject json = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(json.value(QStringLiteral("card")).toString(), card);
    QCOMPARE(json.value(QStringLiteral("engine")).toString(), QStringLiteral("PP-OCRv4"));
    QMap<QString, QString> values;
    for (const QJsonValue& field : json.value(QStringLiteral("fields")).toArray()) {
        const QJsonObject f = field.toObject();
        values.insert(f.value(QStringLiteral("field")).toString(), f.value(QStringLiteral("value")).toString());
        // A missing confidence turns into -1, which the range check below rejects, instead of
        // passing as 0.
        const double confidence = f.value(QStringLiteral("confidence")).toDouble(-1);
        QVERIFY(confidence >= 0 && confidence <= 100);
        // The flag is set strictly below the limit: a confidence equal to DoubtfulBelow is not
        // doubtful.
        QCOMPARE(f.value(QStringLiteral("doubtful")).toBool(), confidence < FieldRules::DoubtfulBelow);
    }
    // The map is keyed by field, so a repeated field would collapse into one entry. The full count
    // therefore means that each field was listed under a key of its own.
    QCOMPARE(values.size(), ScanFieldCount);
    QCOMPARE(values.value(QStringLiteral("email")), QStringLiteral("nana.ouyang@xinghe.com"));
    // Reads the card file back to check what was stored, not only what was printed. The whole name
    // has to be split after two characters, as the family name is a compound one; the telephone
    // goes to Phone4, the fax to Phone5, and the address is kept in one piece in ExtendedAddress.
    const TmsVCard saved = ReadCardFile(card);
    QCOMPARE(Gbk::toUnicode(saved.Identification.Name.FamilyName), QStringLiteral("欧阳"));
    QCOMPARE(Gbk::toUnicode(saved.Identification.Name.GivenName), QStringLiteral("娜娜"));
    QCOMPARE(Gbk::toUnicode(saved.BusinessInfo.Company.Name), QStringLiteral("北京星河科技有限公司"));
    QCOMPARE(saved.TelecomInfo.Phone4.Number, QByteArray("010-88886666"));
    QCOMPARE(saved.TelecomInfo.Phone5.Number, QByteArray("010-88886667"));
    QCOMPARE(Gbk::toUnicode(saved.DeliveryInfo.Address2.ExtendedAddress), OuyangCard[std::size_t(ScanField::Address)]);
}

void TestCardScan::cliMakesNoCardOfNoPicture()
{
    const QString picture = WriteFile(m_dir, QStringLiteral("notes.jpg"), QByteArray("just some notes\n"));
    const QString card = m_dir.filePath(QStringLiteral("none.obn"));
    const CliRun run = runCli({QStringLiteral("scan"), picture, QStringLiteral("-o"), card});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(QStringLiteral("不是 PNG 或 JPEG 图片")), run.err.constData());
    // A refused picture must not leave a card file behind, not even an empty one.
    QVERIFY(!QFile::exists(card));
    QCOMPARE(runCli({QStringLiteral("scan"), picture}).exitCode, 2); // no -o: a usage error
}

void TestCardScan::cliStoresAStackOfPictures()
{
    // Three pictures, one a blank page: two cards into the collection, the blank said, exit 2.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString first = m_dir.filePath(QStringLiteral("欧阳.png"));
    const QString second = m_dir.filePath(QStringLiteral("张伟.jpg"));
    const QString blank = m_dir.filePath(QStringLiteral("空白.png"));
    QVERIFY(ScanSamples::DrawCard(OuyangCard, Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei")).save(first));
    const Truth zhang = Card({"张伟", "技术总监", "上海华信信息技术股份有限公司", "13912345678", "021-6234 5678", "",
                              "zhangwei@163.com", "上海市浦东新区南京路88号华信广场5层", "www.huaxin-it.com.cn"});
    QVERIFY(ScanSamples::DrawCard(zhang, Layout::CompanyAbove, QStringLiteral("WenQuanYi Micro Hei"))
                .save(second, "JPEG", 90));
    QImage white(1063, 638, QImage::Format_RGB32);
    white.fill(Qt::white);
    QVERIFY(white.save(blank));
    // A home directory of its own lets the collection start empty, so exactly two rows can be
    // expected. The listing further down must be given the same options to see the same
    // collection.
    CliOptions options;
    options.home = home.path();
    // The blank page stands between the two good pictures, so the run also shows that a refused
    // picture does not stop the ones after it.
    const CliRun run = runCli({QStringLiteral("scan"), first, blank, second, QStringLiteral("--store")}, options);
    QCOMPARE(run.exitCode, 2);
    // Standard output holds one line for each stored card, in the order the pictures were given;
    // the refused one appears only on standard error.
    const QStringList lines = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(first + QStringLiteral("：已存入 ")) && lines[0].contains(QStringLiteral("姓名")),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(second + QStringLiteral("：已存入 ")), qPrintable(lines[1]));
    const QString err = QString::fromUtf8(run.err);
    QVERIFY2(err.contains(blank) && err.contains(QStringLiteral("没有认出")), qPrintable(err));
    // The collection holds the two, each with its picture's name as its origin.
    const CliRun list = runCli({QStringLiteral("cards"), QStringLiteral("list"), QStringLiteral("--json")}, options);
    QVERIFY2(list.exitCode == 0, list.err.constData());
    const QJsonArray rows = QJsonDocument::fromJson(list.out).array();
    QCOMPARE(rows.size(), 2);
    // The rows are searched as plain JSON text, so the check does not depend on the key that holds
    // the name or on the order of the rows.
    QStringList names;
    for (const QJsonValue& row : rows)
        names.append(QString::fromUtf8(QJsonDocument(row.toObject()).toJson(QJsonDocument::Compact)));
    const QString all = names.join(u'\n');
    QVERIFY2(all.contains(QStringLiteral("欧阳娜娜")) && all.contains(QStringLiteral("张伟")), qPrintable(all));
    // Each picture kept beside its card, byte for byte.
    for (const auto& [card, picture] :
         {std::pair(QStringLiteral("欧阳娜娜.obn"), first), std::pair(QStringLiteral("张伟.obn"), second)}) {
        // The kept picture is named after the card file and not after the picture, with the
        // picture's own extension at the end: x.obn made from a .png is kept as
        // card.kept/x.obn.scan.png.
        const QString suffix = QFileInfo(picture).suffix();
        QFile kept(home.filePath(QStringLiteral("card.kept/%1.scan.%2").arg(card, suffix)));
        QFile original(picture);
        QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(kept.fileName()));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QVERIFY(kept.readAll() == original.readAll());
        QFile contact(home.filePath(QStringLiteral("card.kept/%1.contact").arg(card)));
        QVERIFY(contact.open(QIODevice::ReadOnly));
        const QJsonObject origin = QJsonDocument::fromJson(contact.readAll())
                                       .object()
                                       .value(QStringLiteral("origins"))
                                       .toArray()
                                       .first()
                                       .toObject();
        QCOMPARE(origin.value(QStringLiteral("kind")).toString(), QStringLiteral("scan"));
        // The origin records the bare file name, without the directory the picture was read from.
        QCOMPARE(origin.value(QStringLiteral("picture")).toString(), QFileInfo(picture).fileName());
    }
}

// Supplies main with the application object that fonts and painting need. The class with Q_OBJECT
// is defined in this source file, so its moc output has to be included after it.
QTEST_MAIN(TestCardScan)
#include "tst_cardscan.moc"
