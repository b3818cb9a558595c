/*
 * Checks how the bytes of a raw mail become subject, sender, date, message id, text lines and
 * vCards. Each test builds its messages in memory and compares the items read with expected bytes,
 * which are GBK for Chinese text. ParseSinglePartMessage may decline by returning an empty
 * optional, ParseMimeMessage serves as the reference, and ParseRetrievedMessage must agree with
 * that reference. The tests share no state, so their order does not matter; a slot ending in _data
 * fills the rows for the slot it is named after.
 */
#include "cardmail/cardmessage.h"
#include "cardmail/retrievedmessage.h"
#include "cardrecord/gbk.h"
#include "tests/support/gbktext.h"

#include <QtTest>

class TestRetrievedMessage : public QObject {
    Q_OBJECT
private slots:
    void headers_data();
    void headers();
    void encodedWordsOneByOne_data();
    void encodedWordsOneByOne();
    void missingHeaders();
    void plainTextParts();
    void boundaryOfAnyLength_data();
    void boundaryOfAnyLength();
    void directReadingAgreesWithGMime_data();
    void directReadingAgreesWithGMime();
};

// Joins header and body with the empty line between them. The header must already end with CRLF,
// since only one more is added here.
static QByteArray message(const QByteArray& header, const QByteArray& body = "QuorinVelmora\r\n")
{
    return header + "\r\n" + body;
}

void TestRetrievedMessage::headers_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("messageId");

    QTest::newRow("ascii") << message("From: a@x.org\r\nSubject: Hello; world\r\nDate: Tue, 15 Dec 2026 15:38:03 "
                                      "+0800\r\nMessage-ID: <1@x.org>\r\n")
                           << QByteArray("Hello; world") << QByteArray("a@x.org")
                           << QByteArray("Tue, 15 Dec 2026 15:38:03 +0800") << QByteArray("<1@x.org>");
    // "张三" in GB2312 B words, the form our sender writes.
    QTest::newRow("gb2312 word") << message(
                                        "Subject: =?GB2312?B?1cXI/Q==?=\r\nFrom: =?GB2312?B?1cXI/Q==?= <z@x.org>\r\n")
                                 << gbk(u"张三") << gbk(u"张三 <z@x.org>") << QByteArray() << QByteArray();
    // The same name sent as UTF-8 Q words is turned into GBK too.
    QTest::newRow("utf-8 word") << message("Subject: =?UTF-8?Q?=E5=BC=A0=E4=B8=89?= card\r\n") << gbk(u"张三 card")
                                << QByteArray("ct: =?UTF-8?Q?=E5=BC=A0=E4=B8=89?= card") << QByteArray()
                                << QByteArray();
    // Rows without a From header get a piece of the first header line as sender, here "ct: " and
    // the rest of the Subject line. That piece stays encoded as it was sent, while the subject
    // itself is decoded.
    QTest::newRow("not in gbk") << message("Subject: =?UTF-8?B?8J+Ygg==?=x\r\n") << gbk(u"😂x")
                                << QByteArray("ct: =?UTF-8?B?8J+Ygg==?=x") << QByteArray() << QByteArray();
    QTest::newRow("raw 8-bit gbk") << message("Subject: " + gbk(u"李四的名片") + "\r\n") << gbk(u"李四的名片")
                                   << "ct: " + gbk(u"李四的名片") << QByteArray() << QByteArray();
    QTest::newRow("folded") << message("Subject: first\r\n second\r\nDate: Tue, 1 Dec 2026\r\n 01:02:03 +0800\r\n")
                            << QByteArray("first second") << QByteArray("ct: first")
                            << QByteArray("Tue, 1 Dec 2026 01:02:03 +0800") << QByteArray();
    // Header names match in any case.
    QTest::newRow("case of names") << message("SUBJECT: s\r\nmessage-id: <id>\r\nfrom: f@x\r\n") << QByteArray("s")
                                   << QByteArray("f@x") << QByteArray() << QByteArray("<id>");
}

void TestRetrievedMessage::headers()
{
    QFETCH(QByteArray, raw);
    const RetrievedMessage m = ParseRetrievedMessage(raw);
    // QTEST compares the value with the column of that name in the current row.
    QTEST(m.subject, "subject");
    QTEST(m.from, "from");
    QTEST(m.date, "date");
    QTEST(m.messageId, "messageId");
}

// RFC 2047 words as other mail programs write long Chinese names: several words of one charset,
// "=" padding in a middle word, a character split across two words, mixed charsets. Each word is
// decoded on its own and both ways of reading give the whole text.
void TestRetrievedMessage::encodedWordsOneByOne_data()
{
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("gbk, padded middle word")
        << QByteArray("=?GBK?B?s8KVTg==?= =?GBK?B?IMP7xqw=?=") << gbk(u"陈昇 名片");
    // The same encoded bytes as in the row above, labelled GB2312 and once in lower case, must
    // give the same text. The label is therefore read as GBK, and neither charset nor encoding
    // letter depends on case.
    QTest::newRow("gb2312 label, gbk bytes")
        << QByteArray("=?GB2312?B?s8KVTg==?= =?gb2312?b?IMP7xqw=?=") << gbk(u"陈昇 名片");
    // The two words stand on different lines, so the header has to be unfolded before they can be
    // joined.
    QTest::newRow("utf-8, padded middle word")
        << QByteArray("=?UTF-8?B?6ZmI?=\r\n =?UTF-8?B?5piHIOWQjeeJhw==?=") << gbk(u"陈昇 名片");
    // Neither word holds a whole character, so turning each one into characters by itself could
    // not give the expected one; the bytes of both words have to come together first. The next row
    // asks the same for GBK.
    QTest::newRow("utf-8 character split") << QByteArray("=?UTF-8?B?6Zk=?= =?UTF-8?B?iA==?=") << gbk(u"陈");
    QTest::newRow("gbk character split") << QByteArray("=?GBK?B?sw==?= =?GBK?B?wg==?=") << gbk(u"陈");
    // The blank between two encoded words only separates them and is not part of the text, also
    // when their charsets differ.
    QTest::newRow("mixed charsets") << QByteArray("=?UTF-8?B?5byg?= =?GBK?B?yP0=?=") << gbk(u"张三");
    // "=?" alone does not start an encoded word, so "a=?b" stays as written. The blank between
    // plain text and an encoded word belongs to the text and stays too.
    QTest::newRow("plain word holding =?")
        << QByteArray("a=?b =?GB2312?B?w/vGrA==?=") << QByteArray("a=?b " + gbk(u"名片"));
    // In Q encoding an underscore stands for a space.
    QTest::newRow("q with underscore") << QByteArray("=?GBK?Q?=C3=FB_=C6=AC?=") << gbk(u"名 片");
    // A word whose charset cannot be converted is left exactly as it was sent instead of being
    // dropped.
    QTest::newRow("charset nobody knows") << QByteArray("=?X-NONE?B?YWJj?= x") << QByteArray("=?X-NONE?B?YWJj?= x");
    QTest::newRow("words and text") << QByteArray("Card =?GBK?B?yP0=?= 2026")
                                    << QByteArray("Card " + gbk(u"三") + " 2026");
}

void TestRetrievedMessage::encodedWordsOneByOne()
{
    QFETCH(QByteArray, subject);
    QFETCH(QByteArray, decoded);
    const QByteArray raw = message("From: a@x.org\r\nSubject: " + subject + "\r\n");
    const std::optional<RetrievedMessage> direct = ParseSinglePartMessage(raw);
    // Stops here if the direct reading declined, since the lines below read through the optional.
    QVERIFY(direct);
    QCOMPARE(direct->subject, decoded);
    QCOMPARE(ParseMimeMessage(raw).subject, decoded);
    // The same subject once more on a multipart message, whose header must be decoded no
    // differently from that of a single part.
    QCOMPARE(ParseMimeMessage("From: a@x.org\r\nSubject: " + subject +
                              "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n")
                 .subject,
             decoded);
}

// Without From the first header line stands in, from its 6th character on (72 at most).
void TestRetrievedMessage::missingHeaders()
{
    const RetrievedMessage m = ParseRetrievedMessage(message("Return-Path: <bounce@x.org>\r\nSubject: s\r\n"));
    QCOMPARE(m.from, QByteArray("n-Path: <bounce@x.org>"));
    QCOMPARE(m.date, QByteArray());
    QCOMPARE(m.messageId, QByteArray());
    const RetrievedMessage longLine = ParseRetrievedMessage(message("X-Long: " + QByteArray(200, 'a') + "\r\n"));
    // The piece is "g: " and 69 letters, 3 + 69 = 72 characters, although the line goes on.
    QCOMPARE(longLine.from, "g: " + QByteArray(69, 'a'));
    // The only header line has four characters, so nothing is left from the sixth on and the
    // sender is empty, not an error.
    const RetrievedMessage tiny = ParseRetrievedMessage("X: 1\r\n\r\nbody\r\n");
    QCOMPARE(tiny.from, QByteArray());
    QCOMPARE(tiny.textLines(), QByteArrayList{"body"});
}

void TestRetrievedMessage::plainTextParts()
{
    // A card line holds "=" padding, which quoted-printable writes as "=3D".
    const QByteArray alternative = message(
        "From: a@x.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n",
        "--outer\r\n"
        "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
        "--inner\r\nContent-Type: text/plain; charset=GBK\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "QuorinVelmora\r\nUWtWSFNVNDZUMUpDU1U1Rg=3D=3D\r\n=C0=EE=CB=C4\r\n"
        "--inner\r\nContent-Type: text/html\r\n\r\n<p>QuorinVelmora</p>\r\n"
        "--inner--\r\n"
        "--outer\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "c2Vjb25kIHBhcnQ=\r\n"
        "--outer\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\n"
        "attached\r\n"
        "--outer\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "AAECAwQ=\r\n"
        "--outer--\r\n");
    const RetrievedMessage m = ParseRetrievedMessage(alternative);
    // The text parts are joined in message order, each decoded by its own transfer encoding, so
    // "=3D=3D" becomes "==" again. The HTML, the text sent as an attachment and the binary part
    // give no lines.
    QCOMPARE(m.textLines(), (QByteArrayList{"QuorinVelmora", "UWtWSFNVNDZUMUpDU1U1Rg==", gbk(u"李四"), "second part"}));
    QVERIFY(m.isCardMessage());

    // A single-part message: its body, lines split at any line end.
    const RetrievedMessage single =
        ParseRetrievedMessage(message("Content-Type: TEXT/PLAIN\r\n", "QuorinVelmora\r\nQkVH\nSU46\r\n\r\nend"));
    // CRLF and a lone LF both end a line, an empty line inside the body is kept, and the last line
    // counts without a line end.
    QCOMPARE(single.textLines(), (QByteArrayList{"QuorinVelmora", "QkVH", "SU46", "", "end"}));
    // Plain text alone does not make a card message; this body lacks the line that the card bodies
    // above begin with.
    QVERIFY(!ParseRetrievedMessage(message("Subject: x\r\n", "hello\r\n")).isCardMessage());
}

// RFC 2046 allows 70 characters; servers pass longer boundaries, up to the line limit, and the card
// inside is read whatever their length - also nested, one boundary a prefix of the other.
void TestRetrievedMessage::boundaryOfAnyLength_data()
{
    QTest::addColumn<QByteArray>("outer");
    QTest::addColumn<QByteArray>("inner");
    // Makes a boundary of the given length that differs from others of that length only in its
    // first character. The length must be at least 1, as b[0] is written.
    const auto boundary = [](qsizetype length, char first) {
        QByteArray b(length, 'b');
        b[0] = first;
        return b;
    };
    QTest::newRow("70") << boundary(70, 'o') << boundary(70, 'i');
    // 999 characters are one more than the 998 that RFC 5322 allows in a line, even before the two
    // dashes are added.
    QTest::newRow("just past a line") << boundary(999, 'o') << boundary(60, 'i');
    QTest::newRow("5,000") << boundary(5000, 'o') << boundary(5000, 'i');
    // The outer boundary line begins with the whole inner one, so comparing only as many
    // characters as the inner boundary has would end the wrong multipart. The next row turns this
    // around.
    QTest::newRow("inner a prefix of outer") << boundary(6000, 'o') << boundary(5000, 'o');
    QTest::newRow("outer a prefix of inner") << boundary(5000, 'o') << boundary(6000, 'o');
    QTest::newRow("near the line limit") << boundary(1000 * 1000, 'o') << boundary(4500, 'i');
}

void TestRetrievedMessage::boundaryOfAnyLength()
{
    QFETCH(QByteArray, outer);
    QFETCH(QByteArray, inner);
    // The outer boundary is quoted and on a folded line, the inner one is a bare token after an
    // upper-case parameter name, so both ways of writing it are read at these lengths.
    const QByteArray raw = message(
        "From: a@x.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n boundary=\"" + outer + "\"\r\n",
        "--" + outer + "\r\nContent-Type: multipart/alternative; BOUNDARY=" + inner + "\r\n\r\n--" + inner +
            "\r\nContent-Type: text/plain\r\n\r\nnote\r\n--" + inner + "--\r\n--" + outer +
            "\r\nContent-Type: text/vcard\r\n\r\nBEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n--" + outer + "--\r\n");
    const RetrievedMessage m = ParseRetrievedMessage(raw);
    QCOMPARE(m.vcards, QByteArrayList{"BEGIN:VCARD\r\nFN:A\r\nEND:VCARD"});
    QCOMPARE(m.textLines(), QByteArrayList{"note"});
    // The text is only "note", so it must be the vCard that makes this a card message.
    QVERIFY(m.isCardMessage());
}

// A failed QCOMPARE returns from this function only, not from the test that called it, so a caller
// that goes on afterwards has to ask whether the test has failed.
static void compareItems(const RetrievedMessage& m, const RetrievedMessage& expected)
{
    QCOMPARE(m.subject, expected.subject);
    QCOMPARE(m.from, expected.from);
    QCOMPARE(m.date, expected.date);
    QCOMPARE(m.messageId, expected.messageId);
    QCOMPARE(m.text, expected.text);
    QCOMPARE(m.vcards, expected.vcards);
}

// Single-part messages are read without GMime. For every message here the direct reading must
// either decline or give exactly what GMime gives; the card messages our own sender writes must
// take the direct way.
void TestRetrievedMessage::directReadingAgreesWithGMime_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("direct");

    CardMessage card;
    card.personalEmail = gbk(u"张三 <zhang@x.org>");
    card.recipients = "a@x.org, b@x.org";
    card.subject = gbk(u"张三的名片，一个很长的主题，长到发信时必须折行才能放进七十八个字符以内的行");
    card.body = {"QuorinVelmora", "UWtWSFNVNDZUMUpDU1U1Rg==", ".starts with a dot"};
    // The zone is a fixed offset of 8 * 3600 seconds, +08:00, so the time does not depend on the
    // zone of the machine.
    const QDateTime when(QDate(2026, 12, 15), QTime(10, 0), QTimeZone(8 * 3600));
    QTest::newRow("our card message") << cardMessageText(card, when) << true;
    // Changes the same card for the second row; recipients and body stay as set above. The first
    // row already holds its finished text and is not affected.
    card.subject.clear();
    card.priority = 0;
    QTest::newRow("our card without subject") << cardMessageText(card, when) << true;

    // Ends without the empty line, so a row can add more header lines before it closes the header
    // itself.
    const QByteArray head = "From: a@x.org\r\nSubject: s\r\n";
    // Rows marked false are those the direct reading must leave to GMime: several parts, an
    // encoded body, a Content-Type that is doubled or oddly written, or a header that is not made
    // of clean CRLF lines closed by an empty one. Odd values alone are no reason to decline:
    // repeated subjects, empty values and malformed encoded words are still read directly.
    const struct {
        const char* name;
        QByteArray raw;
        // Whether ParseSinglePartMessage must return a value. Checking true as well as false shows
        // when a message quietly stops taking the direct way, which equal items alone would not
        // reveal.
        bool direct;
    } rows[] = {
        {"no content type", head + "\r\nQuorinVelmora\r\n", true},
        {"text/plain with charset", head + "Content-Type: text/plain; charset=\"GBK\"\r\n\r\nQuorinVelmora\r\n", true},
        {"other single type", head + "Content-Type: application/octet-stream\r\n\r\nQuorinVelmora\r\n", true},
        {"8bit", head + "Content-Transfer-Encoding: 8BIT \r\n\r\n" + gbk(u"李四") + "\r\n", true},
        {"folded and tabbed",
         "Subject:\t=?GB2312?B?1cXI/Q==?=\r\n\t=?UTF-8?Q?=E6=9D=8E?=\r\nFrom:  x@y\r\n"
         "Message-ID:\r\n <a@b>; junk\r\nDate: Tue, 1 Dec 2026\r\n 01:02:03 +0800 (CST)\r\n\r\nb",
         true},
        {"raw 8-bit utf-8", "Subject: " + QString::fromUtf16(u"王五").toUtf8() + "\r\n\r\nb\r\n", true},
        {"malformed encoded word", "Subject: =?GB2312?B?***?= =?bogus?Q?x?=\r\nFrom: <>\r\n\r\nb\r\n", true},
        {"repeated subject", "Subject: one\r\nSubject: two\r\nFROM: f@x\r\nfrom: g@x\r\n\r\nb\r\n", true},
        {"empty values", "Subject:\r\nFrom:\r\nDate:\r\n\r\n", true},
        {"no from", "Return-Path: <bounce@x.org>\r\n\r\nQuorinVelmora\r\n", true},
        {"body with lone line ends and nul", head + "\r\nQuorinVelmora\rA\nB\r\n\r\nC\0D\r\n", true},
        {"empty body", head + "\r\n", true},
        {"multipart", head + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nQuorinVelmora\r\n--b--\r\n",
         false},
        {"embedded message", head + "Content-Type: message/rfc822\r\n\r\nSubject: in\r\n\r\nx\r\n", false},
        {"quoted-printable", head + "Content-Transfer-Encoding: quoted-printable\r\n\r\nQuorinVelmora=3D\r\n", false},
        {"base64", head + "Content-Transfer-Encoding: base64\r\n\r\nUXVvcmluVmVsbW9yYQ==\r\n", false},
        {"encoding with a parameter", head + "Content-Transfer-Encoding: 8bit; x=y\r\n\r\nb\r\n", false},
        {"type with blanks around", head + "Content-Type:\r\n  TEXT/plain ;\r\n charset=gbk\r\n\r\nb\r\n", true},
        {"two content types", head + "Content-Type: text/plain\r\nContent-Type: multipart/mixed\r\n\r\nb\r\n", false},
        {"type with comment", head + "Content-Type: (c) text/plain\r\n\r\nb\r\n", false},
        {"type without subtype", head + "Content-Type: text\r\n\r\nb\r\n", false},
        {"vCard named by its type's parameter",
         head + "Content-Type: x/vcard; name=\"c.vcf\"\r\n\r\nBEGIN:VCARD\r\nFN:a\r\nEND:VCARD\r\n", false},
        {"mbox separator line", "From a@x.org Tue Dec 15 10:00:00 2026\r\n" + head + "\r\nb\r\n", false},
        {"blank before colon", "Subject : s\r\n\r\nb\r\n", false},
        {"continuation first", " folded\r\nSubject: s\r\n\r\nb\r\n", false},
        {"bare lf in header", "Subject: s\nFrom: f@x\r\n\r\nb\r\n", false},
        {"no empty line", "Subject: s\r\nFrom: f@x\r\n", false},
        {"blank continuation line", "Subject: a\r\n \r\nFrom: b@x\r\n\r\nbody\r\n", true},
        {"odd characters in a name", "X-A(b): c\r\nSubject: s\r\n\r\nbody\r\n", false},
        {"no header", "\r\nQuorinVelmora\r\n", true},
        {"nothing", "", false},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.raw << row.direct;
}

void TestRetrievedMessage::directReadingAgreesWithGMime()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, direct);
    const std::optional<RetrievedMessage> simple = ParseSinglePartMessage(raw);
    QCOMPARE(simple.has_value(), direct);
    // GMime reads every row, also those the direct reading declines, and its items are the
    // expected ones for both comparisons below.
    const RetrievedMessage full = ParseMimeMessage(raw);
    if (simple) {
        compareItems(*simple, full);
        // Leaves the test after a failure in compareItems, so that the second comparison does not
        // run on top of it.
        if (QTest::currentTestFailed())
            return;
    }
    // Runs for declined rows too: whichever way ParseRetrievedMessage takes, its items must be
    // those of the full reading.
    compareItems(ParseRetrievedMessage(raw), full);
}

QTEST_APPLESS_MAIN(TestRetrievedMessage)
#include "tst_retrievedmessage.moc"
