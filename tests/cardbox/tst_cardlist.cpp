/*
 * Tests how a retrieved mail becomes a card file on disk, from the small text functions up to the
 * complete store. Helpers build readable card text, encode it twice as a message body carries it
 * and wrap it in a RetrievedMessage. StoreCardMessage then takes off one encoding, picks a file
 * name from the subject and reports whether the card was new, updated, older or unchanged. The
 * tests read the folder back to check names, contents and that nothing else was left there.
 */
#include "cardbox/cardlist.h"
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardmail/messagecards.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "exchange/receivedcards.h"
#include "tests/support/gbktext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace CardList;
using namespace MessageCards;
using namespace ReceivedCards;

// Keeps no state between tests: those that write files make their own temporary folder, which is
// removed when the function returns.
class TestCardList : public QObject {
    Q_OBJECT
private slots:
    void mailDate_data();
    void mailDate();
    void sizeText();
    void fileName_data();
    void fileName();
    void longSubjectIsCutOnCharacters();
    void tolerantReader_data();
    void tolerantReader();
    void namesakesAndUpdates();
    void longSubjectsFit();
    void storedCard();
    void storeFailures();
};

// The shown text is what stands between the weekday's comma, or the start, and the zone, with
// blanks turned into dashes. The clock time is kept as sent and not converted, so +0800 and -0500
// give the same result. Without a recognised zone the result is empty.
void TestCardList::mailDate_data()
{
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("weekday and plus zone")
        << QByteArray("Tue, 15 Dec 2026 15:38:03 +0800") << QByteArray("15-Dec-2026-15:38:03");
    QTest::newRow("minus zone") << QByteArray("Tue, 15 Dec 2026 15:38:03 -0500") << QByteArray("15-Dec-2026-15:38:03");
    QTest::newRow("minus zone, a comment after it")
        << QByteArray("Tue, 1 Dec 2026 08:00:00 -0330 (NST)") << QByteArray("1-Dec-2026-08:00:00");
    // A minus counts as the start of a zone only with four digits after it; -05 doesn't, so no end
    // is found and nothing is shown.
    QTest::newRow("minus without four digits") << QByteArray("Tue, 15 Dec 2026 15:38:03 -05") << QByteArray();
    QTest::newRow("named zone") << QByteArray("Tue, 15 Dec 2026 15:38:03 GMT") << QByteArray();
    QTest::newRow("no weekday") << QByteArray("15 Dec 2026 15:38:03 +0000") << QByteArray("15-Dec-2026-15:38:03");
    QTest::newRow("plus before comma") << QByteArray("+0800, Tue") << QByteArray();
    QTest::newRow("comma right before plus") << QByteArray("Tue,+0800") << QByteArray();
    // Blanks are replaced one by one, so the two after Dec give two dashes. The tabs beside the
    // comma and the zone are dropped.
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
    // A K is 1000 bytes here, not 1024: 1048576 / 1000 is 1048.576, shown as 1048.58. The locale
    // is passed in, so the result doesn't depend on the machine.
    const QLocale c(QLocale::C);
    QCOMPARE(FormatSize(512, c), QStringLiteral("0.51 K"));
    QCOMPARE(FormatSize(0, c), QStringLiteral("0.00 K"));
    QCOMPARE(FormatSize(1048576, c), QStringLiteral("1048.58 K"));
    QCOMPARE(FormatSize(2345, QLocale(QLocale::German)), QStringLiteral("2,35 K"));
    // The decimal comma follows the locale, but the thousands are not grouped: 1234,57 and not
    // 1.234,57.
    QCOMPARE(FormatSize(1234567, QLocale(QLocale::German)), QStringLiteral("1234,57 K"));
}

void TestCardList::fileName_data()
{
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QByteArray("Zhang San") << QStringLiteral("Zhang San.obn");
    QTest::newRow("gbk") << Gbk::fromUnicode(QStringLiteral("张三的名片")) << QStringLiteral("张三的名片.obn");
    QTest::newRow("slash") << QByteArray("a/b") << QStringLiteral("a_b.obn");
    QTest::newRow("backslash and drive") << QByteArray("C:\\x") << QStringLiteral("C__x.obn");
    // Leading dots and each slash become underscores while later dots stay: the first "../" turns
    // into "___", the second into ".._". The name can then neither leave the folder nor be a
    // hidden file.
    QTest::newRow("climbing out") << QByteArray("../../etc/passwd") << QStringLiteral("___.._etc_passwd.obn");
    // The literal is split because a hex escape takes in all hex digits that follow: written in
    // one piece, the c would become part of the escape.
    QTest::newRow("control characters") << QByteArray("a\tb\x01"
                                                      "c\x7f")
                                        << QStringLiteral("a_b_c_.obn");
    // An empty name means that the subject gives none; a card stored with an empty subject gets a
    // numbered Orbine name instead.
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("dot") << QByteArray(".") << QString();
    QTest::newRow("dot dot") << QByteArray("..") << QString();
    QTest::newRow("three dots") << QByteArray("...") << QStringLiteral("___.obn");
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
    // 200 characters would need 600 bytes, far above the limit.
    const QString name = FileNameForSubject(Gbk::fromUnicode(QString(200, QChar(0x540D))));
    QVERIFY(name.endsWith(QStringLiteral(".obn")));
    const QByteArray encoded = QFile::encodeName(name);
    QVERIFY(encoded.size() <= 255);
    // At most 250 bytes are kept for the subject: 250 / 3 is 83 whole characters or 249 bytes, and
    // 253 with the extension. Cutting at exactly 250 would split a character.
    QCOMPARE(encoded.size(), 4 + 250 / 3 * 3);
    QCOMPARE(name.left(name.size() - 4), QString(250 / 3, QChar(0x540D)));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Creating the file shows that the file system really accepts the name.
    QFile file(dir.path() + u'/' + name);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
}

namespace {

// Card text of a person: a name, an e-mail address (who it is) and a note that tells versions apart.
QByteArrayList personCard(const char* name, const char* email, const char* note = "")
{
    // The order matters to the reader tests, which damage or wrap the line at index 3, the name.
    return {"QuorinVelmora",
            "BEGIN:ORBINE",
            "VERSION:1.5",
            gbk("FN:") + gbk(name),
            QByteArray("EMAIL;INTERNET:") + email,
            gbk("NOTE:") + gbk(note),
            "END:ORBINE"};
}

// The body lines of a card message: the card file form encoded once more.
QByteArrayList messageLines(const QByteArrayList& cardText)
{
    // Storing undoes the outer encoding only, so the file on disk still holds the inner one.
    return EncodeCardLines(EncodeCardLines(cardText));
}

RetrievedMessage cardMessage(const QByteArray& subject, const QByteArrayList& body, const QByteArray& from = {},
                             const QByteArray& date = {})
{
    RetrievedMessage m;
    m.subject = subject;
    m.from = from;
    m.date = date;
    // The last line is ended as well, as in a mail body.
    m.text = body.join("\r\n") + "\r\n";
    return m;
}

// Only the day differs between these dates, so the number alone decides which card is newer:
// day(3) is later than day(1).
QByteArray day(int n)
{
    return QByteArray::number(n) + " Dec 2026 10:00:00 +0800";
}

QStringList filesIn(const QString& dir)
{
    // Hidden files are listed too, so a temporary file left behind under a dotted name would show
    // up.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// The card block as mail programs and relays deliver it: found, joined and cut out of the text
// around it; a damaged or unfinished block is no card.
void TestCardList::tolerantReader_data()
{
    QTest::addColumn<QByteArrayList>("body");
    QTest::addColumn<bool>("card");
    const QByteArrayList clean = messageLines(personCard("张三", "z@x.org"));
    QByteArrayList wrapped = clean;
    // A relay wrapped the long line: CR LF and a blank inside it.
    wrapped[3] = wrapped[3].left(10);
    // The rest is taken from the untouched copy, since the line in wrapped has just been cut to 10
    // characters. The added blank must be dropped when the two parts are joined.
    wrapped.insert(4, " " + clean[3].mid(10));
    QByteArrayList damaged = clean;
    damaged[3] = "abcde";
    QTest::newRow("as sent") << clean << true;
    QTest::newRow("greeting and signature")
        << (QByteArrayList{"Hi,", "here is my card:", ""} + clean + QByteArrayList{"", "-- ", "Zhang San"}) << true;
    QTest::newRow("relay-wrapped") << wrapped << true;
    // Tags share a line with the marker and with the end line, so both have to be found inside a
    // line, not just as whole lines.
    QTest::newRow("html pre") << (QByteArrayList{"<html><body><pre>" + clean[0]} + clean.mid(1, clean.size() - 2) +
                                  QByteArrayList{clean.last() + "</pre></body></html>"})
                              << true;
    QTest::newRow("damaged line") << damaged << false;
    QTest::newRow("no end line") << clean.mid(0, clean.size() - 1) << false;
    QTest::newRow("no marker") << clean.mid(1) << false;
}

void TestCardList::tolerantReader()
{
    QFETCH(QByteArrayList, body);
    QFETCH(bool, card);
    const std::optional<QByteArrayList> cardFile = CardFileOfBody(body);
    // Checked before the value is used: a mismatch returns here, so an empty result is not
    // dereferenced below.
    QCOMPARE(cardFile.has_value(), card);
    if (card)
        QCOMPARE(DecodeCardLines(*cardFile), personCard("张三", "z@x.org"));
}

// Namesakes go beside each other, a card equal to a stored one and an older card of the same
// person change nothing, a newer one of the same person replaces it, and nameless cards follow
// the same rules however many there are: a second receive adds and changes nothing.
void TestCardList::namesakesAndUpdates()
{
    QTemporaryDir dir;
    const QString cardDir = dir.path() + u'/';
    const QByteArray wang = gbk("王伟");
    // The second card has the same name but another address, so it is another person. The third
    // has the first one's address and a later date, and still counts as the same person although
    // its sender is written with a name.
    QList<RetrievedMessage> mailbox{
        cardMessage(wang, messageLines(personCard("王伟", "wang@a.org")), "wang@a.org", day(1)),
        cardMessage(wang, messageLines(personCard("王伟", "wei@b.org")), "wei@b.org", day(2)),
        cardMessage(wang, messageLines(personCard("王伟", "wang@a.org", "新电话")), "Wang <wang@a.org>", day(3)),
    };
    // Twelve cards without a subject, so that the numbers run from 0 to 11 and go past one digit.
    for (int n = 0; n < 12; ++n) {
        const QByteArray email = "nobody" + QByteArray::number(n) + "@c.org";
        mailbox.append(cardMessage({}, messageLines(personCard("无名", email.constData())), email, day(4)));
    }
    QList<Stored> first;
    for (const RetrievedMessage& m : mailbox)
        first.append(StoreCardMessage(cardDir, m));
    QCOMPARE(first[0].path, cardDir + QStringLiteral("王伟.obn"));
    QCOMPARE(first[0].result, StoreResult::New);
    QCOMPARE(first[1].path, cardDir + QStringLiteral("王伟 (2).obn"));
    QCOMPARE(first[1].result, StoreResult::New);
    QCOMPARE(first[2].path, first[0].path);
    QCOMPARE(first[2].result, StoreResult::Updated);
    // The first line of a card passes through unencoded, so "x" stands in for the marker and the
    // note is encoded at index 1.
    QVERIFY(ReadLinesFromFile(first[0].path).join().contains(EncodeCardLines({"x", gbk("NOTE:新电话")})[1]));
    for (int n = 0; n < 12; ++n)
        QCOMPARE(first[3 + n].path, cardDir + QStringLiteral("Orbine%1.obn").arg(n));
    const QStringList files = filesIn(cardDir);
    // 15 messages leave 14 files, because the third replaced the first: two for 王伟 and twelve
    // without a subject.
    QCOMPARE(files.size(), 14);

    // Names alone would not show a file that was overwritten, so the contents are kept as well.
    QMap<QString, QByteArray> contents;
    for (const QString& file : files)
        contents.insert(file, ReadLinesFromFile(cardDir + file).join());
    for (int i = 0; i < mailbox.size(); ++i) {
        const Stored again = StoreCardMessage(cardDir, mailbox[i]);
        QCOMPARE(again.path, first[i].path);
        // Only the first message differs on the second pass: its file now holds the newer card of
        // day 3, so it is older. The others equal what is stored.
        QCOMPARE(again.result, i == 0 ? StoreResult::Older : StoreResult::Unchanged);
    }
    QCOMPARE(filesIn(cardDir), files);
    for (const QString& file : files)
        QCOMPARE(ReadLinesFromFile(cardDir + file).join(), contents.value(file));
}

// A subject of 85 Chinese characters and more: the name, a number and every temporary file fit.
void TestCardList::longSubjectsFit()
{
    QTemporaryDir dir;
    const QString cardDir = dir.path() + u'/';
    // 120 characters are 360 bytes, so both names must be cut, and both cuts give the same text.
    // The different addresses then force a number onto the second.
    const QByteArray subject = Gbk::fromUnicode(QString(120, QChar(0x540D)));
    const Stored one = StoreCardMessage(cardDir, cardMessage(subject, messageLines(personCard("甲", "a@x.org"))));
    const Stored two = StoreCardMessage(cardDir, cardMessage(subject, messageLines(personCard("乙", "b@x.org"))));
    QCOMPARE(one.result, StoreResult::New);
    QCOMPARE(two.result, StoreResult::New);
    // The number needs room of its own: 83 characters are 249 bytes, and with " (2)" and ".obn"
    // that would be 257, so the subject has to be cut shorter than for a name without a number.
    QVERIFY(QFile::encodeName(QFileInfo(two.path).fileName()).size() <= 255);
    QVERIFY(QFileInfo(two.path).fileName().endsWith(QStringLiteral(" (2).obn")));
    QCOMPARE(filesIn(cardDir).size(), 2);
}

void TestCardList::storedCard()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cardDir = dir.path() + u'/';
    const RetrievedMessage m = cardMessage("a/b", messageLines(personCard("张三", "z@x.org")));
    QVERIFY(m.isCardMessage());
    const Stored stored = StoreCardMessage(cardDir, m);
    QCOMPARE(stored.path, cardDir + QStringLiteral("a_b.obn"));
    // The file holds the card encoded once, where the message had it encoded twice.
    QCOMPARE(ReadLinesFromFile(stored.path), EncodeCardLines(personCard("张三", "z@x.org")));
    // Files made by QTemporaryFile are readable by their owner only; a stored card must not end up
    // with such rights.
    QVERIFY(QFileInfo(stored.path).permissions() & QFileDevice::ReadOther);
    QCOMPARE(filesIn(cardDir), QStringList{QStringLiteral("a_b.obn")});

    // The marker further down still makes a card message.
    QVERIFY(cardMessage("late", {"hello", "QuorinVelmora"}).isCardMessage());
    // The marker has to be the whole line: neither a character after it nor a blank before it is
    // accepted.
    QVERIFY(!cardMessage("x", {"QuorinVelmora2", " QuorinVelmora"}).isCardMessage());
}

void TestCardList::storeFailures()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cardDir = dir.path() + u'/';
    try {
        StoreCardMessage(cardDir, cardMessage("bad", {"QuorinVelmora", "abcde"}));
        // Reached only if nothing was thrown; QFAIL records the failure and returns from the test.
        QFAIL("a damaged card must fail");
    } catch (const VelmoraError& e) {
        QCOMPARE(e.text(), NotACardText());
    }
    // The card is refused without leaving an empty or partial file in the folder.
    QCOMPARE(filesIn(cardDir), QStringList());
    try {
        // The card itself is good here, so the error can come only from the folder, which is not
        // created on the way.
        StoreCardMessage(cardDir + QStringLiteral("missing/"), cardMessage("x", messageLines(personCard("x", "x@x"))));
        QFAIL("a missing directory must fail");
    } catch (const VelmoraError& e) {
        QVERIFY2(e.text().startsWith(QStringLiteral("Cannot create file \"")), qPrintable(e.text()));
    }
}

// No window is needed, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestCardList)
#include "tst_cardlist.moc"
