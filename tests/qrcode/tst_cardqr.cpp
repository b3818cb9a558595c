// QR codes of cards, each decoded by zbarimg (zbar-tools) and by ZXing (python3-zxing-cpp, the
// reader most phone scanners use) and compared with the vCard writer's output: a typical card, rare
// characters, a 700-character note, long notes (left out, and said so), the largest card; and which
// fields a code carries (read back by python3-vobject): the business side unless asked.
#include "cardrecord/error.h"
#include "cardrecord/vcardexchange.h"
#include "qrcode/cardqr.h"
#include "tests/support/gbktext.h"
#include "tests/support/pythonreader.h"
#include "tests/support/testcards.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What zbarimg reads from the picture: the symbol's bytes as they are.
QByteArray decoded(const QString& picture)
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), picture});
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0)
        return "<zbarimg failed: " + zbar.readAllStandardError() + '>';
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n') && !out.endsWith("\r\n"))
        out.chop(1); // zbarimg ends what it prints with a newline of its own
    return out;
}

// What ZXing reads from the picture, as UTF-8 text.
QByteArray decodedByZxing(const QString& picture)
{
    return RunPython(QStringLiteral("import sys, zxingcpp\n"
                                    "from PIL import Image\n"
                                    "r = zxingcpp.read_barcode(Image.open(sys.argv[1]))\n"
                                    "sys.stdout.buffer.write(r.text.encode() if r else b'<none>')\n"),
                     {}, {picture});
}

// The properties of the vCard as python3-vobject reads them: "NAME;TYPE,TYPE:value", one a line.
QStringList readProperties(const QByteArray& vcard)
{
    const QByteArray out =
        RunPython(QStringLiteral("import sys, vobject\n"
                                 "card = vobject.readOne(sys.stdin.buffer.read().decode())\n"
                                 "for c in card.getChildren():\n"
                                 "    types = ','.join(sorted(t.upper() for t in c.params.get('TYPE', [])))\n"
                                 "    print('%s;%s:%s' % (c.name, types, c.serialize().split(':', 1)[1].strip()))\n"),
                  vcard);
    return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
}

// Every field the editor shows filled, the private ones among them.
TmsVCard bothSidesCard()
{
    TmsVCard card = ExampleCard();
    card.TelecomInfo.Phone3.Attributes.set(mstHome).set(mstFax);
    card.TelecomInfo.Phone3.Number = "020-999-999";
    card.TelecomInfo.Phone4.Attributes.set(mstWork).set(mstVoice);
    card.TelecomInfo.Phone4.Number = "010-555-555";
    card.TelecomInfo.Email1.Address = "wang@home.example";
    card.TelecomInfo.Email2.EmailType = mseCompany;
    card.TelecomInfo.Email2.Address = "wang@company.example";
    card.DeliveryInfo.Address2.Street = gbk("长安街1号");
    card.DeliveryInfo.Address2.Locality = gbk("北京");
    card.ExplanatoryInfo.URL2 = "https://company.example";
    return card;
}

TmsVCard rareCard()
{
    TmsVCard card = ExampleCard();
    card.Identification.FormattedName = gbk("刘䶮😀");
    return card;
}

} // namespace

class TestCardQr : public QObject {
    Q_OBJECT
private slots:
    void scansAsTheVCard_data();
    void scansAsTheVCard();
    void tooLargeSaysSo();
    void privateFieldsOnlyWhenAsked_data();
    void privateFieldsOnlyWhenAsked();
};

void TestCardQr::scansAsTheVCard_data()
{
    QTest::addColumn<TmsVCard>("card");
    QTest::addColumn<bool>("notesLeftOut");
    QTest::addColumn<QString>("extension");
    QTest::newRow("typical, png") << ExampleCard() << false << QStringLiteral("png");
    QTest::newRow("typical, svg") << ExampleCard() << false << QStringLiteral("svg");
    QTest::newRow("rare characters") << rareCard() << false << QStringLiteral("png");
    TmsVCard longNotes = ExampleCard();
    longNotes.ExplanatoryInfo.Comment = {gbk(QString(1200, QChar(0x540D)).toUtf8().constData())};
    QTest::newRow("long notes") << longNotes << true << QStringLiteral("png");
    TmsVCard note700 = ExampleCard();
    note700.ExplanatoryInfo.Comment = {QByteArray("Ten years of sales. ").repeated(35)};
    QTest::newRow("700-character note") << note700 << false << QStringLiteral("png");
    // Near the largest card: version 40 at M holds 2,331 bytes.
    TmsVCard largest = ExampleCard();
    largest.ExplanatoryInfo.Comment = {QByteArray(1800, 'x')};
    QTest::newRow("largest that fits") << largest << false << QStringLiteral("png");
}

void TestCardQr::scansAsTheVCard()
{
    QFETCH(TmsVCard, card);
    QFETCH(bool, notesLeftOut);
    QFETCH(QString, extension);
    const CardQr::Code code = CardQr::Make(card, CardQr::Fields::WithPrivate);
    QCOMPARE(code.notesLeftOut, notesLeftOut);
    QCOMPARE(code.leftOut().isEmpty(), !notesLeftOut);
    VCard::WriteOptions options;
    options.compact = true;
    options.withNotes = !notesLeftOut;
    QCOMPARE(code.payload, VCard::Write(card, options));
    QCOMPARE(code.level, 'M');
    QVERIFY(code.version >= 1 && code.version <= 40);
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("card.") + extension);
    // The picture Velmora draws unless told: at least ReadableScale pixels a module.
    CardQr::Save(code, picture, CardQr::DefaultSide(code));
    QVERIFY(CardQr::ScaleFor(code, CardQr::DefaultSide(code)) >= CardQr::ReadableScale);
    QString png = picture;
    if (extension == u"svg") {
        QFile svg(picture);
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QVERIFY(svg.readAll().contains("<svg"));
        // The readers take pictures, not SVG: the same symbol as PNG stands in for it.
        png = dir.filePath(QStringLiteral("same.png"));
        CardQr::Save(code, png, CardQr::DefaultSide(code));
    }
    QCOMPARE(decoded(png), code.payload);
    QCOMPARE(decodedByZxing(png), code.payload);
}

void TestCardQr::tooLargeSaysSo()
{
    TmsVCard card = ExampleCard();
    card.Identification.FormattedName = QByteArray(3500, 'x');
    try {
        CardQr::Make(card);
        QFAIL("a symbol was made");
    } catch (const VelmoraError& e) {
        QVERIFY2(e.text().startsWith(QStringLiteral("名片内容太多")), qPrintable(e.text()));
    }
}

void TestCardQr::privateFieldsOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("withPrivate");
    QTest::newRow("business side") << false;
    QTest::newRow("with private fields") << true;
}

void TestCardQr::privateFieldsOnlyWhenAsked()
{
    QFETCH(bool, withPrivate);
    const CardQr::Code code =
        CardQr::Make(bothSidesCard(), withPrivate ? CardQr::Fields::WithPrivate : CardQr::Fields::Business);
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("card.png"));
    CardQr::Save(code, picture, CardQr::DefaultSide(code));
    const QStringList properties = readProperties(decoded(picture));
    const QString all = properties.join(u'\n');
    for (const char* business :
         {"FN;:王小明", "TITLE;:经理", "ORG;:某某公司;销售部", "TEL;CELL:138-000-000", "TEL;VOICE,WORK:010-555-555",
          "EMAIL;INTERNET,WORK:wang@company.example", "URL;WORK:https://company.example", "十年销售经验", "长安街1号"})
        QVERIFY2(all.contains(QString::fromUtf8(business)), qPrintable(all));
    const QStringList privateOnes = {QStringLiteral("TEL;HOME,VOICE:020-123-456"),
                                     QStringLiteral("TEL;FAX,HOME:020-999-999"), QStringLiteral("wang@home.example"),
                                     QStringLiteral("中山路1号"), QStringLiteral("热爱旅游")};
    for (const QString& field : privateOnes)
        QVERIFY2(all.contains(field) == withPrivate, qPrintable(field + QStringLiteral(" in\n") + all));
}

QTEST_GUILESS_MAIN(TestCardQr)
#include "tst_cardqr.moc"
