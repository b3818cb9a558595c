// The Base64 codec of card files and card messages.
#include "cardfile/base64.h"
#include "cardrecord/error.h"

#include <QTest>

// Checks Encode and Decode against fixed pairs, then the decoder's rules for padding, size and
// foreign characters.
class TestBase64 : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void decodeGroups_data();
    void decodeGroups();
    void unevenSize_data();
    void unevenSize();
    void foreignCharacters();
    void longInputHasNoLineBreaks();
};

void TestBase64::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("one byte") << QByteArray("f") << QByteArray("Zg==");
    QTest::newRow("two bytes") << QByteArray("fo") << QByteArray("Zm8=");
    QTest::newRow("three bytes") << QByteArray("foo") << QByteArray("Zm9v");
    QTest::newRow("six bytes") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
    QTest::newRow("GBK") << QByteArray("\xCD\xF5\xD0\xA1\xC3\xF7") << QByteArray("zfXQocP3");
    // The 24 bits split into 62, 62, 63, 63, the last two places of the alphabet.
    QTest::newRow("high alphabet") << QByteArray("\xFB\xEF\xFF") << QByteArray("++//");
    // The length is given because a plain literal would end at its first zero byte.
    QTest::newRow("zero bytes") << QByteArray("\0\0\0\0", 4) << QByteArray("AAAAAA==");
}

void TestBase64::roundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QCOMPARE(Base64::Encode(bytes), text);
    QCOMPARE(Base64::Decode(text), bytes);
}

void TestBase64::decodeGroups_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");
    // Every group of four stands alone: padding in one group does not end the text.
    QTest::newRow("padded groups in a row") << QByteArray("Zg==Zm8=Zm9v") << QByteArray("ffofoo");
    // Z is 25 and m is 38, which gives 011001 100110: the first eight bits are "f", the other four
    // are dropped, and the "v" after the padding is ignored.
    QTest::newRow("= third gives one byte") << QByteArray("Zm=v") << QByteArray("f");
    QTest::newRow("= third and fourth") << QByteArray("Zm==") << QByteArray("f");
    QTest::newRow("= fourth gives two bytes") << QByteArray("Zm9=") << QByteArray("fo");
}

void TestBase64::decodeGroups()
{
    QFETCH(QByteArray, text);
    QTEST(Base64::Decode(text), "bytes");
}

void TestBase64::unevenSize_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("1") << QByteArray("Z");
    QTest::newRow("2") << QByteArray("Zg");
    QTest::newRow("3") << QByteArray("Zg=");
    QTest::newRow("5") << QByteArray("Zm9vY");
    // A line ending counts towards the size and is not skipped, so lines must lose their endings
    // before they are decoded.
    QTest::newRow("trailing CR") << QByteArray("Zm9v\r");
}

void TestBase64::unevenSize()
{
    QFETCH(QByteArray, text);
    // Stays null if nothing is thrown, and the comparison then fails.
    QString error;
    try {
        Base64::Decode(text);
    } catch (const VelmoraError& e) {
        error = e.text();
    }
    QCOMPARE(error, QStringLiteral("Uneven size in DecodeToStream."));
}

// Outside the alphabet a character counts as "A" (zero): no error, and the group keeps its size.
void TestBase64::foreignCharacters()
{
    QCOMPARE(Base64::Decode("Z!9v"), Base64::Decode("ZA9v"));
    QCOMPARE(Base64::Decode(QByteArray("\xCD\xF5\xD0\xA1")), QByteArray(3, '\0'));
    // The first two "=" count as zero like other foreign characters; the third cuts the group to
    // one byte.
    QCOMPARE(Base64::Decode("====").size(), 1);
}

void TestBase64::longInputHasNoLineBreaks()
{
    QByteArray bytes(3000, '\0');
    // 7 shares no factor with 256, so each run of 256 bytes holds every byte value once.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    const QByteArray text = Base64::Encode(bytes);
    // 3000 bytes make 1000 full groups of four characters, so there is no padding, and a single
    // line break would change the size.
    QCOMPARE(text.size(), 4000);
    QVERIFY(!text.contains('\n') && !text.contains('\r'));
    QCOMPARE(Base64::Decode(text), bytes);
}

QTEST_GUILESS_MAIN(TestBase64)
#include "tst_base64.moc"
