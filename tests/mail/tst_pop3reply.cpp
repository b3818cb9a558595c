/*
 * Checks how POP3 answers are split into lines and read, on byte strings alone, without a server
 * or an event loop. LineBuffer takes raw bytes in pieces and hands out lines without their line
 * ends, or the unstuffed data of a multi-line answer; the parsing functions work on such single
 * lines. Most tests are table-driven: QtTest calls the function once for each row that its _data
 * partner adds. Nothing is shared between tests, and each buffer is local.
 */
#include "mail/linebuffer.h"
#include "mail/pop3reply.h"

#include <QtTest>

using namespace Pop3;

// QtTest pairs a test with its table by name, so a renamed slot needs its _data partner renamed
// too.
class TestPop3Reply : public QObject {
    Q_OBJECT
private slots:
    void status_data();
    void status();
    void numbers_data();
    void numbers();
    void responseCodes_data();
    void responseCodes();
    void uidlEntries();
    void capabilities();
    void wholeLinesOnly();
    void multiLineEnd_data();
    void multiLineEnd();
    void multiLineData_data();
    void multiLineData();
};

void TestPop3Reply::status_data()
{
    // Column names and types must match the QFETCH lines of the test, and a row's values follow
    // the order of the columns. Status travels as an int, which needs no metatype of its own.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("ok with text") << QByteArray("+OK Dovecot ready.") << int(Status::Ok)
                                  << QByteArray("Dovecot ready.");
    QTest::newRow("bare ok") << QByteArray("+OK") << int(Status::Ok) << QByteArray();
    QTest::newRow("err") << QByteArray("-ERR [AUTH] Authentication failed.") << int(Status::Err)
                         << QByteArray("[AUTH] Authentication failed.");
    // The status word is case-sensitive. The text does not depend on it: it is whatever follows
    // the first blank, even on an invalid line.
    QTest::newRow("lower case is no status") << QByteArray("+ok fine") << int(Status::Invalid) << QByteArray("fine");
    QTest::newRow("empty") << QByteArray() << int(Status::Invalid) << QByteArray();
    QTest::newRow("data line") << QByteArray("Subject: x") << int(Status::Invalid) << QByteArray("x");
}

void TestPop3Reply::status()
{
    QFETCH(QByteArray, line);
    QFETCH(int, status);
    QFETCH(QByteArray, text);
    QCOMPARE(int(parseStatus(line)), status);
    QCOMPARE(statusText(line), text);
}

void TestPop3Reply::numbers_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("stat");     // -1: no count
    QTest::addColumn<qint64>("listSize"); // -1: no size
    QTest::addColumn<QByteArray>("uidl");
    // Typed as qint64 because QtTest compares a value's type with its column's; a plain int would
    // not fit. The casts in the rows serve the same purpose.
    const qint64 none = -1;
    QTest::newRow("stat") << QByteArray("+OK 12 34567") << qint64(12) << qint64(34567) << QByteArray("34567");
    QTest::newRow("list n size") << QByteArray("+OK 3 2048") << qint64(3) << qint64(2048) << QByteArray("2048");
    // The last word is a uid here, not a figure: there is no size, but the uid comes back whole.
    QTest::newRow("uidl n uid") << QByteArray("+OK 3 00000001abc") << qint64(3) << none << QByteArray("00000001abc");
    // A missing size counts as 100, while one that is present but unreadable, as in the row above,
    // gives none.
    QTest::newRow("no size gives 100") << QByteArray("+OK 3") << qint64(3) << qint64(100) << QByteArray();
    QTest::newRow("bare ok") << QByteArray("+OK") << none << qint64(100) << QByteArray();
    // After -ERR the 5 is not taken as a count, yet uidlOfAnswer() still gives the last word, so a
    // caller must check the status first.
    QTest::newRow("refusal has no count") << QByteArray("-ERR 5 no") << none << none << QByteArray("no");
    QTest::newRow("not a number") << QByteArray("+OK many 12") << none << qint64(12) << QByteArray("12");
    // Only digits make a number: a leading minus or plus refuses it.
    QTest::newRow("negative") << QByteArray("+OK -4 -1") << none << none << QByteArray("-1");
    QTest::newRow("sign") << QByteArray("+OK +4 +1") << none << none << QByteArray("+1");
    QTest::newRow("extra blanks") << QByteArray("+OK   7    70  ") << qint64(7) << qint64(70) << QByteArray("70");
    // Figures beyond 64 bits saturate instead of wrapping: the limits refuse them, nothing overflows.
    QTest::newRow("largest signed") << QByteArray("+OK 1 9223372036854775807") << qint64(1) << Unbounded
                                    << QByteArray("9223372036854775807");
    // 2^63 is one more than a qint64 holds. It comes out as Unbounded, just as 2^63 - 1 does in
    // the row above.
    QTest::newRow("just past 2^63") << QByteArray("+OK 9223372036854775808 9223372036854775808") << Unbounded
                                    << Unbounded << QByteArray("9223372036854775808");
    QTest::newRow("forty digits") << QByteArray("+OK 1 " + QByteArray(40, '9')) << qint64(1) << Unbounded
                                  << QByteArray(40, '9');
}

void TestPop3Reply::numbers()
{
    QFETCH(QByteArray, line);
    QFETCH(qint64, stat);
    QFETCH(qint64, listSize);
    QFETCH(QByteArray, uidl);
    // -1 can stand for "no value" because signed figures are refused and so cannot produce it.
    QCOMPARE(statCount(line).value_or(-1), stat);
    QCOMPARE(lastNumber(line).value_or(-1), stat);
    // The qualifier is needed: the fetched variable listSize hides the function of that name.
    QCOMPARE(Pop3::listSize(line).value_or(-1), listSize);
    QCOMPARE(uidlOfAnswer(line), uidl);
}

void TestPop3Reply::responseCodes_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("in use") << QByteArray("-ERR [IN-USE] mailbox locked") << QByteArray("IN-USE");
    // Codes come back in upper case, so callers can compare them with one spelling.
    QTest::newRow("lower case") << QByteArray("-ERR [in-use] busy") << QByteArray("IN-USE");
    QTest::newRow("hierarchy") << QByteArray("-ERR [SYS/TEMP] try later") << QByteArray("SYS/TEMP");
    // The code ends at the first blank inside the brackets; the argument 900 is dropped.
    QTest::newRow("with argument") << QByteArray("-ERR [LOGIN-DELAY 900] wait") << QByteArray("LOGIN-DELAY");
    QTest::newRow("auth") << QByteArray("-ERR [AUTH] Authentication failed.") << QByteArray("AUTH");
    QTest::newRow("none") << QByteArray("-ERR mailbox locked") << QByteArray();
    // Brackets count only directly after the status; further on they are ordinary text.
    QTest::newRow("not at the start") << QByteArray("-ERR locked [IN-USE]") << QByteArray();
    QTest::newRow("unclosed") << QByteArray("-ERR [IN-USE mailbox") << QByteArray();
    QTest::newRow("empty brackets") << QByteArray("-ERR [] x") << QByteArray();
}

void TestPop3Reply::responseCodes()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, code);
    QCOMPARE(responseCode(line), code);
}

void TestPop3Reply::uidlEntries()
{
    const auto entry = uidlEntry("17 000000ff5a0c3e21");
    // Checked first because the next lines dereference the optional.
    QVERIFY(entry);
    QCOMPARE(entry->number, 17);
    QCOMPARE(entry->uid, QByteArray("000000ff5a0c3e21"));
    // Refused in turn: nothing at all, a number without a uid, number 0 (POP3 counts from 1), a
    // word for a number, and a negative number.
    for (const char* bad : {"", "17", "0 abc", "x abc", "-1 abc"})
        QVERIFY2(!uidlEntry(bad), bad);
}

void TestPop3Reply::capabilities()
{
    const Capabilities dovecot =
        parseCapabilities({"TOP", "UIDL", "RESP-CODES", "PIPELINING", "AUTH-RESP-CODE", "STLS", "USER", "SASL PLAIN"});
    QVERIFY(dovecot.pipelining);
    QVERIFY(dovecot.uidl);
    // A capability counts only as the whole first word of its line. Here the name appears inside a
    // longer word and as an argument of SASL, and neither sets the flag.
    const Capabilities plain = parseCapabilities({"TOP", "USER", "X-PIPELINING-LATER", "SASL PIPELINING"});
    QVERIFY(!plain.pipelining);
    QVERIFY(!plain.uidl);
    QVERIFY(parseCapabilities({"pipelining"}).pipelining);
}

// Bytes arrive in arbitrary pieces; a line is handed out only once its LF is there.
void TestPop3Reply::wholeLinesOnly()
{
    LineBuffer buffer;
    QByteArray line;
    // A failed takeLine() keeps the bytes: "+OK 2 3", "20\r" and "\n" join to the line "+OK 2
    // 320".
    buffer.append("+OK 2 3");
    QVERIFY(!buffer.takeLine(line));
    buffer.append("20\r");
    QVERIFY(!buffer.takeLine(line)); // CR alone does not end a POP3 line
    buffer.append("\nSubject: a\nb");
    QVERIFY(buffer.takeLine(line));
    QCOMPARE(line, QByteArray("+OK 2 320"));
    QVERIFY(buffer.takeLine(line));
    // This line ended with a bare LF, which is accepted as well as CR LF.
    QCOMPARE(line, QByteArray("Subject: a"));
    QVERIFY(!buffer.takeLine(line));
    // pending() counts the bytes not yet handed out, here the single "b".
    QCOMPARE(buffer.pending(), qsizetype(1));
    buffer.append("\r\n\r\n");
    QVERIFY(buffer.takeLine(line));
    QCOMPARE(line, QByteArray("b"));
    QVERIFY(buffer.takeLine(line));
    // An empty line is a line too: takeLine() returns true for it, so callers must go by the
    // result and not by the content.
    QCOMPARE(line, QByteArray());
    QCOMPARE(buffer.pending(), qsizetype(0));

    // Many small pieces give the same lines as one large one.
    const QByteArray stream = "+OK\r\nline one\r\n..dot\r\n.\r\n";
    LineBuffer pieces;
    QByteArrayList got;
    for (char c : stream) {
        pieces.append(QByteArray(1, c));
        while (pieces.takeLine(line))
            got.append(line);
    }
    // takeLine() leaves dots as they came: neither the stuffed "..dot" nor the end line "." gets
    // special treatment.
    QCOMPARE(got, (QByteArrayList{"+OK", "line one", "..dot", "."}));

    // A 4 MiB line in 16 KiB reads: each byte is searched once, not once per read.
    LineBuffer long_;
    qint64 fed = 0;
    for (int i = 0; i < 256; ++i) {
        long_.append(QByteArray(16384, 'x'));
        fed += 16384;
        QVERIFY(!long_.takeLine(line));
    }
    // 256 reads of 16,384 bytes make 4,194,304. Searching from the start on every read would scan
    // about 539 million bytes instead, so the buffer must remember how far it has looked.
    QCOMPARE(long_.bytesScanned(), fed);
    // The buffer does not enforce MaxLineBytes itself: it goes on taking bytes and later hands out
    // the long line whole. A caller that wants the limit can compare pending() with it.
    QVERIFY(long_.pending() > MaxLineBytes);
    long_.append("\r\n+OK\r\n");
    QVERIFY(long_.takeLine(line));
    QCOMPARE(line.size(), qsizetype(fed));
    QVERIFY(long_.takeLine(line));
    QCOMPARE(line, QByteArray("+OK"));
}

void TestPop3Reply::multiLineEnd_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("end");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("terminator") << QByteArray(".") << true << QByteArray(".");
    // After unstuffing, this data line looks exactly like the terminator, so only the returned
    // value can tell the end.
    QTest::newRow("stuffed dot line") << QByteArray("..") << false << QByteArray(".");
    QTest::newRow("stuffed text") << QByteArray("..hidden") << false << QByteArray(".hidden");
    QTest::newRow("plain") << QByteArray("QuorinVelmora") << false << QByteArray("QuorinVelmora");
    QTest::newRow("empty line") << QByteArray() << false << QByteArray();
    QTest::newRow("dot inside") << QByteArray("a.b") << false << QByteArray("a.b");
    // The end line is a dot and nothing else. With a blank behind it, the dot is removed as
    // stuffing and the blank remains as data.
    QTest::newRow("dot and blank") << QByteArray(". ") << false << QByteArray(" ");
}

void TestPop3Reply::multiLineEnd()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, end);
    QFETCH(QByteArray, data);
    // unstuff() changes the line in place, so it has to run before the data is compared.
    QCOMPARE(unstuff(line) == MultiLine::End, end);
    QCOMPARE(line, data);
}

void TestPop3Reply::multiLineData_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("plain lines") << QByteArray("one\r\ntwo\r\n.\r\n") << QByteArray("one\r\ntwo\r\n");
    QTest::newRow("stuffed dots") << QByteArray("..hidden\r\n..\r\n. \r\na.b\r\n.\r\n")
                                  << QByteArray(".hidden\r\n.\r\n \r\na.b\r\n");
    // Lines ending in a bare LF come out with CR LF, so the data has uniform line ends.
    QTest::newRow("bare line feeds") << QByteArray("one\n..two\n\n.\n") << QByteArray("one\r\n.two\r\n\r\n");
    // Only the one CR directly before the LF belongs to the line end; others stay in the data.
    QTest::newRow("lone carriage return") << QByteArray("a\rb\r\n\r\r\n.\r\n") << QByteArray("a\rb\r\n\r\r\n");
    QTest::newRow("empty answer") << QByteArray(".\r\n") << QByteArray();
}

// The data of a multi-line answer, taken in runs, is what unstuffing it line by line gives, however
// the bytes arrive; the end line is taken and what follows it stays for the next answer.
void TestPop3Reply::multiLineData()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, data);
    const QByteArray next = "+OK next\r\n";
    const QByteArray all = stream + next;
    // Trying all piece sizes puts breaks between CR and LF, between two dots and around the end
    // line. The empty answer has 3 bytes and the next one 10, which gives 13 sizes.
    for (qsizetype piece = 1; piece <= all.size(); ++piece) {
        LineBuffer buffer;
        QByteArray out;
        bool ended = false;
        qsizetype at = 0;
        while (!ended && at < all.size()) {
            buffer.append(all.mid(at, piece));
            at += piece;
            // Each call appends to out what has arrived so far, so out must not be cleared between
            // calls.
            ended = buffer.takeMultiLineData(out);
        }
        // Adds what the loop had not fed when the end was found; past the end, mid() gives
        // nothing.
        buffer.append(all.mid(at));
        QVERIFY2(ended, qPrintable(QString::number(piece)));
        QCOMPARE(out, data);
        QByteArray line;
        // A large piece brings the end line and the next answer together. That answer must come
        // out whole, which shows that nothing behind the end line was consumed.
        QVERIFY(buffer.takeLine(line));
        QCOMPARE(line, QByteArray("+OK next"));
    }
}

// No application object is created, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestPop3Reply)
#include "tst_pop3reply.moc"
