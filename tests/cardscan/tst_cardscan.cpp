// Whole scans through Tesseract: a drawn card of each common layout and a phone photo of one, each
// field checked; a huge picture scaled down as it is read; pictures without a card's text, files
// that are no picture; `velmora scan` writing the card file and the fields as JSON.
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardscan/cardscanner.h"
#include "cardscan/scanpicture.h"
#include "cardscan/tesseractengine.h"
#include "tests/support/runcli.h"
#include "tests/support/scansamples.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using ScanSamples::Layout;
using ScanSamples::Truth;
Q_DECLARE_METATYPE(Truth)

namespace {

Truth Card(const QStringList& values)
{
    Truth truth;
    for (int i = 0; i < ScanFieldCount; ++i)
        truth[std::size_t(i)] = values.value(i);
    return truth;
}

const Truth OuyangCard =
    Card({"欧阳娜娜", "销售经理", "北京星河科技有限公司", "138 1234 5678", "010-88886666", "010-88886667",
          "nana.ouyang@xinghe.com", "北京市海淀区中关村大街27号星河大厦12层", "www.xinghe.com"});

// Every field compared; misread names the one field that Tesseract's chi_sim model is known to
// misread on that card (a character of the address, say): it is expected to fail, so that a change
// that reads it right is noticed and the expectation dropped.
void CompareFields(const FoundFields& found, const Truth& truth, const QString& misread = {})
{
    for (int i = 0; i < ScanFieldCount; ++i) {
        const QString key = QString::fromLatin1(FieldRules::Key(ScanField(i)));
        const QString got = key + QLatin1Char('=') + found[std::size_t(i)].value;
        const QString want = key + QLatin1Char('=') + truth[std::size_t(i)];
        if (key == misread)
            QEXPECT_FAIL("", "chi_sim misreads a character of this field at this size", Continue);
        QCOMPARE(got, want);
    }
}

// Tesseract made to hand over whole lines, as a recogniser of lines does: the text, box and
// confidence of each line, its words dropped.
class WholeLinesEngine final : public OcrEngine {
public:
    explicit WholeLinesEngine(const char* languages) : m_tesseract(languages) {}

    QList<QRect> lineBoxes(const QImage& grey) override { return m_tesseract.lineBoxes(grey); }
    QList<OcrLine> recognise(const QImage& grey, Layout layout) override
    {
        QList<OcrLine> lines = m_tesseract.recognise(grey, layout);
        for (OcrLine& line : lines)
            line.words.clear();
        return lines;
    }

private:
    TesseractEngine m_tesseract;
};

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

} // namespace

class TestCardScan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsEveryFieldOfEachLayout_data();
    void readsEveryFieldOfEachLayout();
    void readsAPhonePhoto();
    void readsWithAnEngineOfWholeLines();
    void hugePictureIsScaledDownAsRead();
    void noCardTextIsRefused_data();
    void noCardTextIsRefused();
    void whatIsNoPictureIsRefused_data();
    void whatIsNoPictureIsRefused();
    void cliWritesTheCardAndTheFields();
    void cliMakesNoCardOfNoPicture();

private:
    std::unique_ptr<CardScanner> m_scanner;
    QTemporaryDir m_dir;
};

void TestCardScan::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_scanner = std::make_unique<CardScanner>();
}

void TestCardScan::readsEveryFieldOfEachLayout_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<QString>("font");
    QTest::addColumn<Truth>("truth");
    QTest::addColumn<QString>("misread");
    QTest::newRow("name top left, Chinese labels, compound family name")
        << int(Layout::NameTopLeft) << "WenQuanYi Zen Hei" << OuyangCard << "address"; // 海淀 as 海演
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
        << "address"; // 云帆 as 云相
}

void TestCardScan::readsEveryFieldOfEachLayout()
{
    QFETCH(int, layout);
    QFETCH(QString, font);
    QFETCH(Truth, truth);
    QFETCH(QString, misread);
    const QImage picture = ScanSamples::DrawCard(truth, Layout(layout), font);
    CompareFields(m_scanner->scanImage(picture, QStringLiteral("card")).fields, truth, misread);
}

void TestCardScan::readsAPhonePhoto()
{
    QRandomGenerator random(7);
    const QImage scan = ScanSamples::DrawCard(OuyangCard, Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei"));
    const QImage photo = ScanSamples::PhotoOf(scan, -3.0, 65, random);
    const CardScan result = m_scanner->scanImage(photo, QStringLiteral("photo"));
    QVERIFY2(std::abs(result.skewDegrees - 3.0) < 0.6, qPrintable(QString::number(result.skewDegrees)));
    CompareFields(result.fields, OuyangCard);
}

void TestCardScan::readsWithAnEngineOfWholeLines()
{
    // Another recogniser drops in behind OcrEngine: lines without words still give the card.
    CardScanner scanner(CardScanner::Options(), std::make_unique<WholeLinesEngine>("chi_sim+eng"),
                        std::make_unique<WholeLinesEngine>("chi_sim"));
    const QImage picture = ScanSamples::DrawCard(OuyangCard, Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei"));
    const CardScan result = scanner.scanImage(picture, QStringLiteral("card"));
    QVERIFY(
        std::all_of(result.lines.cbegin(), result.lines.cend(), [](const OcrLine& l) { return l.words.isEmpty(); }));
    CompareFields(result.fields, OuyangCard, QStringLiteral("address"));
}

void TestCardScan::hugePictureIsScaledDownAsRead()
{
    // A 9 000 pixel wide photo (a card at 1 000 dpi): read at most 3 200 wide, and still a card.
    const QImage scan = ScanSamples::DrawCard(OuyangCard, Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei"));
    const QImage huge = scan.scaledToWidth(9000, Qt::SmoothTransformation).convertToFormat(QImage::Format_Grayscale8);
    const QString path = m_dir.filePath(QStringLiteral("huge.jpg"));
    QVERIFY(huge.save(path, "JPEG", 85));
    const QImage loaded = ScanPicture::Load(path);
    QCOMPARE(loaded.width(), ScanPicture::MaxSide);
    QCOMPARE(loaded.format(), QImage::Format_Grayscale8);
    const FoundFields fields = m_scanner->scan(path).fields;
    QCOMPARE(fields[std::size_t(ScanField::Name)].value, OuyangCard[std::size_t(ScanField::Name)]);
    QCOMPARE(fields[std::size_t(ScanField::Mobile)].value, OuyangCard[std::size_t(ScanField::Mobile)]);
}

void TestCardScan::noCardTextIsRefused_data()
{
    QTest::addColumn<QImage>("picture");
    QImage white(1063, 638, QImage::Format_RGB32);
    white.fill(Qt::white);
    QTest::newRow("blank paper") << white;
    QImage drawing = white;
    {
        QPainter p(&drawing);
        p.setPen(QPen(Qt::darkBlue, 6));
        p.drawEllipse(100, 100, 300, 300);
        p.fillRect(600, 150, 250, 120, Qt::darkRed);
        p.drawLine(50, 550, 1000, 520);
    }
    QTest::newRow("shapes, no text") << drawing;
    QTest::newRow("a few pixels") << white.scaled(8, 5);
}

void TestCardScan::noCardTextIsRefused()
{
    QFETCH(QImage, picture);
    try {
        m_scanner->scanImage(picture, QStringLiteral("空白.png"));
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
    QTest::newRow("text named .png") << "card.png" << QByteArray("BEGIN:VCARD\r\nFN:张伟\r\nEND:VCARD\r\n")
                                     << "不是 PNG 或 JPEG 图片";
    QTest::newRow("empty file") << "empty.jpg" << QByteArray() << "是空的";
    QTest::newRow("GIF is not offered") << "card.gif" << QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14)
                                        << "不是 PNG 或 JPEG 图片";
    QTest::newRow("cut-off PNG") << "cut.png" << QByteArray("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x04", 19)
                                 << "无法读入";
}

void TestCardScan::whatIsNoPictureIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    const QString path = WriteFile(m_dir, name, bytes);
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
    QVERIFY(ScanSamples::DrawCard(OuyangCard, Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei")).save(picture));
    const QString card = m_dir.filePath(QStringLiteral("欧阳娜娜.obn"));
    const CliRun run = runCli({QStringLiteral("scan"), picture, QStringLiteral("-o"), card, QStringLiteral("--json")});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonObject json = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(json.value(QStringLiteral("card")).toString(), card);
    QMap<QString, QString> values;
    for (const QJsonValue& field : json.value(QStringLiteral("fields")).toArray()) {
        const QJsonObject f = field.toObject();
        values.insert(f.value(QStringLiteral("field")).toString(), f.value(QStringLiteral("value")).toString());
        const double confidence = f.value(QStringLiteral("confidence")).toDouble(-1);
        QVERIFY(confidence >= 0 && confidence <= 100);
        QCOMPARE(f.value(QStringLiteral("doubtful")).toBool(), confidence < FieldRules::DoubtfulBelow);
    }
    QCOMPARE(values.size(), ScanFieldCount);
    QCOMPARE(values.value(QStringLiteral("email")), QStringLiteral("nana.ouyang@xinghe.com"));
    const TmsVCard saved = ReadCardFile(card);
    QCOMPARE(Gbk::toUnicode(saved.Identification.Name.FamilyName), QStringLiteral("欧阳"));
    QCOMPARE(Gbk::toUnicode(saved.Identification.Name.GivenName), QStringLiteral("娜娜"));
    QCOMPARE(Gbk::toUnicode(saved.BusinessInfo.Company.Name), QStringLiteral("北京星河科技有限公司"));
    QCOMPARE(saved.TelecomInfo.Phone4.Number, QByteArray("010-88886666"));
    QCOMPARE(saved.TelecomInfo.Phone5.Number, QByteArray("010-88886667"));
    QEXPECT_FAIL("", "chi_sim misreads 海淀 as 海演 on this card", Continue);
    QCOMPARE(Gbk::toUnicode(saved.DeliveryInfo.Address2.ExtendedAddress), OuyangCard[std::size_t(ScanField::Address)]);
}

void TestCardScan::cliMakesNoCardOfNoPicture()
{
    const QString picture = WriteFile(m_dir, QStringLiteral("notes.jpg"), QByteArray("just some notes\n"));
    const QString card = m_dir.filePath(QStringLiteral("none.obn"));
    const CliRun run = runCli({QStringLiteral("scan"), picture, QStringLiteral("-o"), card});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(QString::fromUtf8(run.err).contains(QStringLiteral("不是 PNG 或 JPEG 图片")), run.err.constData());
    QVERIFY(!QFile::exists(card));
    QCOMPARE(runCli({QStringLiteral("scan"), picture}).exitCode, 2); // no -o: a usage error
}

QTEST_MAIN(TestCardScan)
#include "tst_cardscan.moc"
