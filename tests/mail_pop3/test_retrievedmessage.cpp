/*
 * Feeds raw mail bytes to ParseRetrievedMessage and compares the decoded fields and text lines
 * with expected bytes. message() glues a header block to a body. headers() runs once for each row
 * that headers_data() adds, while the other two slots build their input inline. Text outside ASCII
 * is expected in GBK, so gbk() makes those expectations from UTF-16 literals.
 */
#include "gbk.h"
#include "retrievedmessage.h"

#include <QtTest>

class TestRetrievedMessage : public QObject {
    Q_OBJECT
private slots:
    void headers_data();
    void headers();
    void missingHeaders();
    void plainTextParts();
};

static QByteArray gbk(const char16_t* text)
{
    return Gbk::fromUnicode(QString::fromUtf16(text));
}

// The header must already end in CR LF: the CR LF added here then forms the blank line that
// separates it from the body.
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
    QTest::newRow("not in gbk") << message("Subject: =?UTF-8?B?8J+Ygg==?=x\r\n") << QByteArray("?x")
                                << QByteArray("ct: =?UTF-8?B?8J+Ygg==?=x") << QByteArray() << QByteArray();
    // Bytes outside an encoded word are taken as GBK already and pass through unchanged.
    QTest::newRow("raw 8-bit gbk") << message("Subject: " + gbk(u"李四的名片") + "\r\n") << gbk(u"李四的名片")
                                   << "ct: " + gbk(u"李四的名片") << QByteArray() << QByteArray();
    QTest::newRow("folded") << message("Subject: first\r\n second\r\nDate: Tue, 1 Dec 2026\r\n 01:02:03 +0800\r\n")
                            << QByteArray("first second") << QByteArray("ct: first")
                            << QByteArray("Tue, 1 Dec 2026 01:02:03 +0800") << QByteArray();
    // Header names match in any letter case, and From is found although it is not the first line.
    QTest::newRow("case of names") << message("SUBJECT: s\r\nmessage-id: <id>\r\nfrom: f@x\r\n") << QByteArray("s")
                                   << QByteArray("f@x") << QByteArray() << QByteArray("<id>");
}

void TestRetrievedMessage::headers()
{
    QFETCH(QByteArray, raw);
    const RetrievedMessage m = ParseRetrievedMessage(raw);
    QTEST(m.subject, "subject");
    QTEST(m.from, "from");
    QTEST(m.date, "date");
    QTEST(m.messageId, "messageId");
}

// Without From the first header line stands in, from its 6th character on (72 at most).
void TestRetrievedMessage::missingHeaders()
{
    const RetrievedMessage m = ParseRetrievedMessage(message("Return-Path: <bounce@x.org>\r\nSubject: s\r\n"));
    QCOMPARE(m.from, QByteArray("n-Path: <bounce@x.org>"));
    QCOMPARE(m.date, QByteArray());
    QCOMPARE(m.messageId, QByteArray());
    // "X-Long: " loses its first five characters, leaving "g: ". Those 3 and 69 of the 200 letters
    // make up the limit of 72.
    const RetrievedMessage longLine = ParseRetrievedMessage(message("X-Long: " + QByteArray(200, 'a') + "\r\n"));
    QCOMPARE(longLine.from, "g: " + QByteArray(69, 'a'));
    // The first line has four characters, so nothing is left from the sixth on and From stays
    // empty. The line end after "body" adds no empty last line.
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
    // Nested parts are flattened in the order they appear, each undone from its own transfer
    // encoding. The HTML part, the text part marked as attachment and the binary part contribute
    // no lines.
    const RetrievedMessage m = ParseRetrievedMessage(alternative);
    QCOMPARE(m.textLines(), (QByteArrayList{"QuorinVelmora", "UWtWSFNVNDZUMUpDU1U1Rg==", gbk(u"李四"), "second part"}));
    QVERIFY(m.isCardMessage());

    // A single-part message: its body, lines split at any line end.
    const RetrievedMessage single =
        ParseRetrievedMessage(message("Content-Type: TEXT/PLAIN\r\n", "QuorinVelmora\r\nQkVH\nSU46\r\n\r\nend"));
    // A bare LF splits like CR LF, the blank line is kept as an empty entry, and the last line
    // counts without a line end.
    QCOMPARE(single.textLines(), (QByteArrayList{"QuorinVelmora", "QkVH", "SU46", "", "end"}));
    QVERIFY(!ParseRetrievedMessage(message("Subject: x\r\n", "hello\r\n")).isCardMessage());
}

// No application object is created, so tests added here can't rely on an event loop.
QTEST_APPLESS_MAIN(TestRetrievedMessage)
#include "test_retrievedmessage.moc"
