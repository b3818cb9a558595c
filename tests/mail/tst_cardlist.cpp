/*
 * Checks how a mail is shown in a list and how a card message becomes a file on disk. The
 * table-driven tests pass one subject or date per row to a single function and compare the text
 * that comes back. The later tests work on real files, with a temporary directory for each slot,
 * so none depends on files left by another. cardMessage builds the messages that go to
 * StoreCardMessage, and ReadLinesFromFile reads the stored result back for comparison.
 */
#include "cardfile/linefile.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "mail/cardlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace CardList;

class TestCardList : public QObject {
    Q_OBJECT
private slots:
    void mailDate_data();
    void mailDate();
    void sizeText();
    void fileName_data();
    void fileName();
    void longSubjectIsCutOnCharacters();
    void numberedNames();
    void storedCard();
    void storeFailures();
};

void TestCardList::mailDate_data()
{
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("shown");
    // What is shown is the text between the comma and the plus sign, with blanks turned into
    // hyphens. The clock time is not shifted by the zone.
    QTest::newRow("weekday and plus zone")
        << QByteArray("Tue, 15 Dec 2026 15:38:03 +0800") << QByteArray("15-Dec-2026-15:38:03");
    // Without a plus sign there is no end mark for the text, so a minus zone and a named zone both
    // give an empty result.
    QTest::newRow("minus zone") << QByteArray("Tue, 15 Dec 2026 15:38:03 -0500") << QByteArray();
    QTest::newRow("named zone") << QByteArray("Tue, 15 Dec 2026 15:38:03 GMT") << QByteArray();
    // With no comma the text starts at the first byte of the date.
    QTest::newRow("no weekday") << QByteArray("15 Dec 2026 15:38:03 +0000") << QByteArray("15-Dec-2026-15:38:03");
    QTest::newRow("plus before comma") << QByteArray("+0800, Tue") << QByteArray();
    QTest::newRow("comma right before plus") << QByteArray("Tue,+0800") << QByteArray();
    // Tabs at both ends are trimmed, but inside the text each blank gets its own hyphen, so the
    // doubled blank after Dec becomes two.
    QTest::newRow("tabs and doubled blanks")
        << QByteArray("Tue,\t1 Dec  2026 01:02:03\t+0100") << QByteArray("1-Dec--2026-01:02:03");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestCardList::mailDate()
{
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, shown);
    QCOMPARE(FormatMailDate(date), shown);
}

void TestCardList::sizeText()
{
    // The locale is fixed, because the decimal sign would otherwise depend on the machine.
    const QLocale c(QLocale::C);
    // A K is 1000 bytes here, not 1024: 512 / 1000 is 0.512, shown as 0.51, and 1048576 comes out
    // as 1048.58.
    QCOMPARE(FormatSize(512, c), QStringLiteral("0.51 K"));
    QCOMPARE(FormatSize(0, c), QStringLiteral("0.00 K"));
    QCOMPARE(FormatSize(1048576, c), QStringLiteral("1048.58 K"));
    QCOMPARE(FormatSize(2345, QLocale(QLocale::German)), QStringLiteral("2,35 K"));
    // German brings the decimal comma but no grouping: 1234,57 and not 1.234,57.
    QCOMPARE(FormatSize(1234567, QLocale(QLocale::German)), QStringLiteral("1234,57 K"));
}

void TestCardList::fileName_data()
{
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QByteArray("Zhang San") << QStringLiteral("Zhang San.obn");
    QTest::newRow("gbk") << Gbk::fromUnicode(QStringLiteral("张三的名片")) << QStringLiteral("张三的名片.obn");
    QTest::newRow("slash") << QByteArray("a/b") << QStringLiteral("a_b.obn");
    // The colon and the backslash are replaced one for one, hence two underscores in a row.
    QTest::newRow("backslash and drive") << QByteArray("C:\\x") << QStringLiteral("C__x.obn");
    // The dots may stay, since without a slash the name cannot lead out of the card directory.
    QTest::newRow("climbing out") << QByteArray("../../etc/passwd") << QStringLiteral(".._.._etc_passwd.obn");
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and c is one.
    QTest::newRow("control characters") << QByteArray("a\tb\x01"
                                                      "c\x7f")
                                        << QStringLiteral("a_b_c_.obn");
    // An empty name means the subject gives no usable file name; ChooseCardFile then turns to the
    // numbered names.
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("dot") << QByteArray(".") << QString();
    QTest::newRow("dot dot") << QByteArray("..") << QString();
    QTest::newRow("three dots") << QByteArray("...") << QStringLiteral("....obn");
}

void TestCardList::fileName()
{
    QFETCH(QByteArray, subject);
    QFETCH(QString, name);
    QCOMPARE(FileNameForSubject(subject), name);
}

// 255 bytes is the limit of a name; a Chinese character takes three bytes in the file name.
void TestCardList::longSubjectIsCutOnCharacters()
{
    const QString name = FileNameForSubject(Gbk::fromUnicode(QString(200, QChar(0x540D))));
    QVERIFY(name.endsWith(QStringLiteral(".obn")));
    const QByteArray encoded = QFile::encodeName(name);
    QVERIFY(encoded.size() <= 255);
    // Integer division comes first: 250 / 3 is 83 characters, 83 * 3 is 249 bytes, and ".obn"
    // makes 253. One more character would make 256, over the limit.
    QCOMPARE(encoded.size(), 4 + 250 / 3 * 3);
    QCOMPARE(name.left(name.size() - 4), QString(250 / 3, QChar(0x540D)));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Creating the file shows that the file system itself accepts the length.
    QFile file(dir.path() + u'/' + name);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
}

void TestCardList::numberedNames()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cardDir = dir.path() + u'/';
    for (int n = 0; n < 11; ++n) {
        const QString path = ChooseCardFile(cardDir, QByteArray());
        QCOMPARE(path, cardDir + QStringLiteral("Orbine%1.obn").arg(n));
        // The empty file has to exist before the next round, as a number counts as taken only when
        // its file is there.
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
    }
    // Orbine0 to Orbine10 are all taken now, so the answer is an empty path and no existing card
    // is offered for overwriting.
    QCOMPARE(ChooseCardFile(cardDir, QByteArray()), QString());
    QCOMPARE(ChooseCardFile(cardDir, QByteArray("..")), QString());
    // A freed number is taken again.
    QVERIFY(QFile::remove(cardDir + QStringLiteral("Orbine4.obn")));
    QCOMPARE(ChooseCardFile(cardDir, QByteArray(".")), cardDir + QStringLiteral("Orbine4.obn"));
    QCOMPARE(ChooseCardFile(cardDir, QByteArray("x")), cardDir + QStringLiteral("x.obn"));
}

static RetrievedMessage cardMessage(const QByteArray& subject, const QByteArrayList& body)
{
    RetrievedMessage m;
    m.subject = subject;
    // Every line ends in CRLF, so an empty last element adds a blank line to the text.
    m.text = body.join("\r\n") + "\r\n";
    return m;
}

void TestCardList::storedCard()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cardDir = dir.path() + u'/';
    // "QkVHSU46T1JCSU5F" is line 2 of the card file, "BEGIN:ORBINE" once more encoded.
    const RetrievedMessage m = cardMessage("a/b", {"QuorinVelmora", "UWtWSFNVNDZUMUpDU1U1Rg==", ""});
    QVERIFY(m.isCardMessage());
    const QString path = StoreCardMessage(cardDir, m);
    QCOMPARE(path, cardDir + QStringLiteral("a_b.obn"));
    // The first line is kept, the second is decoded from Base64 once, and the blank last line
    // survives.
    QCOMPARE(ReadLinesFromFile(path), (QByteArrayList{"QuorinVelmora", "QkVHSU46T1JCSU5F", ""}));
    QVERIFY(QFileInfo(path).permissions() & QFileDevice::ReadOther);

    // The same subject again: the later card replaces the file, and nothing else is left behind.
    QCOMPARE(StoreCardMessage(cardDir, cardMessage("a/b", {"QuorinVelmora", "RU5EOk9SQklORQ=="})), path);
    QCOMPARE(ReadLinesFromFile(path), (QByteArrayList{"QuorinVelmora", "END:ORBINE"}));
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up.
    QCOMPARE(QDir(cardDir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a_b.obn")});

    // The marker further down still makes a card; the first line is kept as it stands.
    const RetrievedMessage late = cardMessage("late", {"hello", "QuorinVelmora"});
    QVERIFY(late.isCardMessage());
    // The marker counts only as a whole line: a character after it or a blank before it is enough
    // to disqualify the message.
    QVERIFY(!cardMessage("x", {"QuorinVelmora2", " QuorinVelmora"}).isCardMessage());
}

void TestCardList::storeFailures()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cardDir = dir.path() + u'/';
    try {
        // Five characters are no multiple of four, so the second line cannot be Base64 and
        // decoding throws.
        StoreCardMessage(cardDir, cardMessage("bad", {"QuorinVelmora", "abcde"}));
        QFAIL("an uneven line must fail");
    } catch (const VelmoraError& e) {
        QCOMPARE(e.text(), QStringLiteral("Uneven size in DecodeToStream."));
    }
    // The failure comes after a valid first line, yet no partial file may remain.
    QVERIFY(!QFile::exists(cardDir + QStringLiteral("bad.obn")));
    try {
        StoreCardMessage(cardDir + QStringLiteral("missing/"), cardMessage("x", {"QuorinVelmora"}));
        QFAIL("a missing directory must fail");
    } catch (const VelmoraError& e) {
        QVERIFY2(e.text().startsWith(QStringLiteral("Cannot create file \"")), qPrintable(e.text()));
    }
}

QTEST_GUILESS_MAIN(TestCardList)
#include "tst_cardlist.moc"
