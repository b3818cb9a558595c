// GMime first: its GLib headers use "signals" as a name, which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "cardbox/cardlist.h"
#include "cardfile/cardform.h"
#include "cardmail/cardmessage.h"
#include "cardmail/mailaddress.h"
#include "cardmail/maildate.h"
#include "cardmail/messagecards.h"
#include "cardmail/retrievedmessage.h"
#include "cardmail/rfc2047.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "mail/smtpreply.h"
#include "tests/support/gbktext.h"
#include "tests/support/pythonreader.h"

#include <QTimeZone>
#include <QtTest>

namespace {

// What a receiver makes of header text: GMime undoes the encoded words, we turn its UTF-8 back
// into GBK bytes.
QByteArray decodedByGMime(const QByteArray& header)
{
    // Null options make GMime use its defaults. The input is read as a C string, so it ends at the
    // first NUL byte, and the result is a new GLib string that has to go back through g_free.
    char* utf8 = g_mime_utils_header_decode_text(nullptr, header.constData());
    const QByteArray out = Gbk::fromUnicode(QString::fromUtf8(utf8));
    g_free(utf8);
    return out;
}

// What Python's standard mail reader makes of a Subject header.
QString decodedByPython(const QByteArray& header)
{
    // The header goes in on stdin with an empty line behind it, which ends the header block for
    // the parser. The default policy decodes encoded words when the Subject is turned into a
    // string, and the script writes UTF-8 bytes so that the console encoding plays no part.
    return QString::fromUtf8(RunPython(QStringLiteral("import sys, email, email.policy\n"
                                                      "m = email.message_from_bytes(sys.stdin.buffer.read(), "
                                                      "policy=email.policy.default)\n"
                                                      "sys.stdout.buffer.write(str(m['Subject']).encode())"),
                                       "Subject: " + header + "\r\n\r\n"));
}

// The first line with this name wins, and the case of the name counts. A header that is absent and
// one with an empty value both give an empty result, so absence has to be checked on the list of
// names instead.
QByteArray headerValue(const QByteArrayList& lines, const QByteArray& name)
{
    for (const QByteArray& line : lines) {
        if (line.startsWith(QByteArray(name + ": ")))
            return line.mid(name.size() + 2);
    }
    return {};
}

} // namespace

// Qt Test runs these slots in the order they are declared. A slot ending in _data fills a table
// first, and the slot of the same name then runs once per row. A failed QCOMPARE or QVERIFY leaves
// the current function at once, so the steps after it may rely on what it checked.
class TestSmtpFormat : public QObject {
    Q_OBJECT
private slots:
    // GMime has to be initialised before its first call. Qt Test runs this slot ahead of the
    // others, so decodedByGMime finds the library ready.
    void initTestCase() { g_mime_init(); }

    void replyParsing_data();
    void replyParsing();
    void replyTakesOneAtATime();
    void replyReaderWorkIsLinear();
    void authMechanisms_data();
    void authMechanisms();
    void dotStuffing();
    void encodedWordsRoundTrip_data();
    void encodedWordsRoundTrip();
    void encodedWordShape();
    void subjectWords_data();
    void subjectWords();
    void addresses_data();
    void addresses();
    void mailDate_data();
    void mailDate();
    void folding();
    void headerOrderAndOmissions();
    void controlBytesRefused_data();
    void controlBytesRefused();
    void envelope();
    void longBodyLinesWrapped();
};

// Each row gives the bytes received, the outcome, and what must still be in the buffer afterwards.
// Code and lines are compared only for complete replies, so the 0 and the empty list in the other
// rows only fill the columns.
void TestSmtpFormat::replyParsing_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("rest");
    const auto complete = int(SmtpParse::Complete), incomplete = int(SmtpParse::Incomplete),
               malformed = int(SmtpParse::Malformed);

    QTest::newRow("single") << QByteArray("220 mail ESMTP\r\n") << complete << 220 << QByteArrayList{"mail ESMTP"}
                            << QByteArray();
    // A hyphen after the code promises another line and a blank marks the last one. Code and
    // separator, four bytes, are cut from each text, and "extra" stays in the buffer as the start
    // of whatever comes next.
    QTest::newRow("multi-line") << QByteArray("250-host\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\nextra") << complete << 250
                                << QByteArrayList{"host", "AUTH LOGIN", "8BITMIME"} << QByteArray("extra");
    // Three digits with no separator make a valid last line. It counts as one line with empty
    // text, not as a reply without lines.
    QTest::newRow("code only") << QByteArray("354\r\n") << complete << 354 << QByteArrayList{""} << QByteArray();
    QTest::newRow("bare LF") << QByteArray("235 ok\n") << complete << 235 << QByteArrayList{"ok"} << QByteArray();
    QTest::newRow("no line end yet") << QByteArray("250 ok") << incomplete << 0 << QByteArrayList{}
                                     << QByteArray("250 ok");
    // Both lines are finished, but the second still has a hyphen. Nothing is taken from the
    // buffer, so the caller can append the next read and try again.
    QTest::newRow("continuation pending") << QByteArray("250-host\r\n250-SIZE\r\n") << incomplete << 0
                                          << QByteArrayList{} << QByteArray("250-host\r\n250-SIZE\r\n");
    QTest::newRow("partial code") << QByteArray("25") << incomplete << 0 << QByteArrayList{} << QByteArray("25");
    // The two digits of the row above could still grow into 250 while no line end had come. With
    // the line end there, the code can no longer be completed, so waiting for more would be
    // pointless.
    QTest::newRow("short line") << QByteArray("25\r\n") << malformed << 0 << QByteArrayList{} << QByteArray("25\r\n");
    QTest::newRow("letters") << QByteArray("ab5 x\r\n") << malformed << 0 << QByteArrayList{}
                             << QByteArray("ab5 x\r\n");
    // All lines of one reply must carry the same code. A change from 250 to 251 in the middle is
    // an error, not the start of a second reply.
    QTest::newRow("codes differ") << QByteArray("250-a\r\n251 b\r\n") << malformed << 0 << QByteArrayList{}
                                  << QByteArray("250-a\r\n251 b\r\n");
    QTest::newRow("bad separator") << QByteArray("250+x\r\n") << malformed << 0 << QByteArrayList{}
                                   << QByteArray("250+x\r\n");
    QTest::newRow("empty") << QByteArray() << incomplete << 0 << QByteArrayList{} << QByteArray();
}

void TestSmtpFormat::replyParsing()
{
    QFETCH(QByteArray, input);
    QFETCH(int, result);
    QFETCH(int, code);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, rest);
    SmtpReply reply;
    // The parser cuts a complete reply off the front of the buffer it is given. QFETCH made a
    // local copy, so the table row stays as it was, and the next comparison sees what was left.
    QCOMPARE(int(takeSmtpReply(input, reply)), result);
    QCOMPARE(input, rest);
    if (result == int(SmtpParse::Complete)) {
        QCOMPARE(reply.code, code);
        QCOMPARE(reply.lines, lines);
    }
}

void TestSmtpFormat::replyTakesOneAtATime()
{
    // Pipelined bytes: two replies in one read come out one after the other.
    QByteArray buffer("250 first\r\n550 5.1.1 <x@y>: User unknown\r\n");
    SmtpReply reply;
    QCOMPARE(takeSmtpReply(buffer, reply), SmtpParse::Complete);
    QCOMPARE(reply.code, 250);
    // The same reply object is used again, so the second call must replace code and lines. If it
    // appended, text() below would begin with "first".
    QCOMPARE(takeSmtpReply(buffer, reply), SmtpParse::Complete);
    QCOMPARE(reply.code, 550);
    QCOMPARE(reply.text(), QStringLiteral("5.1.1 <x@y>: User unknown"));
    QCOMPARE(takeSmtpReply(buffer, reply), SmtpParse::Incomplete);

    QByteArray multi("535-5.7.8 first\r\n535 5.7.8 second\r\n");
    QCOMPARE(takeSmtpReply(multi, reply), SmtpParse::Complete);
    // text() leaves out the codes and joins the lines with a lone CR, with none after the last
    // line.
    QCOMPARE(reply.text(), QStringLiteral("5.7.8 first\r5.7.8 second"));
}

// A reply that arrives a line per read is read in linear work, and one that no server would send
// (too many lines, a line without end) ends with TooLong instead of growing without bound.
void TestSmtpFormat::replyReaderWorkIsLinear()
{
    const QByteArray line("250-PIPELINING and some more text\r\n");
    // The reader remembers between calls how far it has got, so one reader belongs to one buffer
    // and is kept across reads. This is why each of the three parts of this test makes its own.
    SmtpReplyReader reader;
    QByteArray buffer;
    SmtpReply reply;
    qint64 fed = 0;
    for (int i = 0; i < 5000; ++i) {
        buffer += line;
        fed += line.size();
        QCOMPARE(reader.take(buffer, reply), SmtpParse::Incomplete);
    }
    buffer += "250 OK\r\n";
    fed += 8;
    QCOMPARE(reader.take(buffer, reply), SmtpParse::Complete);
    // The 5000 continuation lines and the closing "250 OK" make 5001.
    QCOMPARE(reply.lines.size(), 5001);
    // Each byte may be searched once: 5000 lines of 35 bytes and the last 8 make 175,008. A reader
    // that began again at the front on every read would search about 437 million.
    QCOMPARE(reader.bytesScanned(), fed);
    QVERIFY(buffer.isEmpty());

    // 40,000 continuation lines, one per read: refused once the reply passes 10,000 lines.
    SmtpReplyReader flood;
    buffer.clear();
    int reads = 0;
    SmtpParse result = SmtpParse::Incomplete;
    // The increment also runs after the read that is refused, so reads counts that one too. The
    // bound of 40,000 only ends the loop if no refusal comes.
    for (; reads < 40000 && result == SmtpParse::Incomplete; ++reads) {
        buffer += line;
        result = flood.take(buffer, reply);
    }
    QCOMPARE(result, SmtpParse::TooLong);
    // The refusal comes with the line that reaches the limit, not one later: that line is a
    // continuation, so at least one more would have to follow.
    QCOMPARE(reads, int(SmtpReplyReader::MaxReplyLines));
    QCOMPARE(flood.bytesScanned(), qint64(reads) * line.size());

    // A line without end, 16 KiB per read: refused past 1 MiB, each byte searched once.
    SmtpReplyReader endless;
    // These four bytes decide the count below. 64 reads of 16,384 bytes are exactly 1 MiB, and
    // with the four in front the buffer is four bytes past the limit on the 64th read, while 63
    // reads stay under it.
    buffer = "250-";
    result = SmtpParse::Incomplete;
    for (reads = 0; reads < 1000 && result == SmtpParse::Incomplete; ++reads) {
        buffer += QByteArray(16384, 'x');
        result = endless.take(buffer, reply);
    }
    QCOMPARE(result, SmtpParse::TooLong);
    QCOMPARE(qint64(reads), SmtpReplyReader::MaxReplyBytes / 16384); // the bytes just past 1 MiB
    // All bytes fed, the "250-" included, are the upper bound. Searching the unfinished line again
    // from its start on each read would go far beyond it.
    QVERIFY(endless.bytesScanned() <= qint64(reads) * 16384 + 4);
}

void TestSmtpFormat::authMechanisms_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArrayList>("mechanisms");
    // The names come out in the order the server gave them, and the other extensions are passed
    // over.
    QTest::newRow("postfix") << QByteArrayList{"mail.test", "PIPELINING", "AUTH PLAIN LOGIN", "8BITMIME"}
                             << QByteArrayList{"PLAIN", "LOGIN"};
    // Both spellings, "AUTH=" and "AUTH ", add to one list. LOGIN is kept at its first place and
    // not repeated, and the doubled blank before CRAM-MD5 yields no empty name.
    QTest::newRow("old form and duplicates") << QByteArrayList{"h", "AUTH=LOGIN PLAIN", "AUTH LOGIN  CRAM-MD5"}
                                             << QByteArrayList{"LOGIN", "PLAIN", "CRAM-MD5"};
    QTest::newRow("lower case") << QByteArrayList{"h", "auth login"} << QByteArrayList{"LOGIN"};
    // The keyword must be the whole word: AUTHX begins with AUTH but is another extension.
    QTest::newRow("none") << QByteArrayList{"h", "SIZE 1000", "AUTHX LOGIN"} << QByteArrayList{};
    QTest::newRow("domain line never counts") << QByteArrayList{"AUTH LOGIN"} << QByteArrayList{};
    // A keyword with nothing behind it gives an empty list, not a list holding one empty name.
    QTest::newRow("empty AUTH") << QByteArrayList{"h", "AUTH "} << QByteArrayList{};
}

void TestSmtpFormat::authMechanisms()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArrayList, mechanisms);
    SmtpReply reply;
    reply.code = 250;
    reply.lines = lines;
    QCOMPARE(smtpAuthMechanisms(reply), mechanisms);
}

// In SMTP a line with a single dot ends the message, and the receiver takes one leading dot off
// other lines. So a dot is doubled only as the first byte of a line; the one inside "a.b" stays
// single, and an empty line stays empty.
void TestSmtpFormat::dotStuffing()
{
    QCOMPARE(dotStuffed("."), QByteArray(".."));
    QCOMPARE(dotStuffed(".hidden"), QByteArray("..hidden"));
    QCOMPARE(dotStuffed("a.b"), QByteArray("a.b"));
    QCOMPARE(dotStuffed(""), QByteArray(""));
}

// The label follows the text, no word cuts a character or passes 75 characters, every word
// decodes on its own, and Python's standard reader and our own receiving side read the whole
// text. (GMime, which joins the words' Base64, only reads words without padding in the middle:
// those are made wherever a multiple of three bytes ends on a character.)
void TestSmtpFormat::encodedWordsRoundTrip_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("label");
    QTest::newRow("short") << gbk("名片") << QByteArray("GB2312");
    QTest::newRow("long chinese")
        << gbk("这是一张很长很长的名片标题，用来检查编码字的切分是否正确无误，一共超过四十五个字节")
        << QByteArray("GB2312");
    // The one-byte "a" puts every character boundary after it at an odd offset. Clean cuts then
    // lie at odd multiples of three, such as 45 = 1 + 22 * 2, where text of double-byte characters
    // alone needs multiples of six.
    QTest::newRow("odd offset") << QByteArray("a" + gbk("这是一张很长很长的名片标题，用来检查编码字的切分是否正确无误"))
                                << QByteArray("GB2312");
    // Double-byte and single-byte characters alternate so that no multiple of three is a
    // character boundary after the first: words end on whole characters all the same.
    QTest::newRow("no clean cut") << QByteArray(gbk("中文") +
                                                gbk("a中b中c中d中e中f中g中h中i中j中k中l中m中n中o中p中q中r中"))
                                  << QByteArray("GB2312");
    // A lone 0x80 is enough to change the label for the whole text, although both characters after
    // it would fit GB2312.
    QTest::newRow("0x80 euro") << QByteArray("\x80" + gbk("价格")) << QByteArray("GB18030");
    // The label is chosen once for the whole text by its most demanding character. The second
    // character here is outside GB2312, so the first one is sent as GBK too.
    QTest::newRow("gbk only") << gbk("陈昇") << QByteArray("GBK");
    QTest::newRow("gbk company") << gbk("堃喆科技有限公司北京分公司市场部与研发中心联合办公室") << QByteArray("GBK");
    QTest::newRow("gb18030 only") << gbk("䶮𠮷😀") << QByteArray("GB18030");
    QTest::newRow("mixed") << gbk("刘䶮 陈昇 名片 😀") << QByteArray("GB18030");
    QTest::newRow("alternating") << gbk("中a国b人c民d共e和f国g万h岁i中j国k人l民m共n和o国p万q岁r")
                                 << QByteArray("GB2312");
}

void TestSmtpFormat::encodedWordsRoundTrip()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, label);
    const QByteArray encoded = Rfc2047::encodeWords(text);
    const QByteArray prefix = "=?" + label + "?B?";
    QByteArray joined;
    // Base64 and the label hold no blank, so each blank separates two words. A doubled one would
    // give an empty word here and fail the prefix check.
    for (const QByteArray& word : encoded.split(' ')) {
        QVERIFY2(word.size() <= 75, word.constData());
        QVERIFY2(word.startsWith(prefix) && word.endsWith("?="), word.constData());
        const QByteArray bytes = QByteArray::fromBase64(word.mid(prefix.size(), word.size() - prefix.size() - 2));
        // A word alone is whole characters: it decodes on its own.
        const QString alone = Rfc2047::decodeText(word);
        // A double-byte character cut at the end of a word would decode to the replacement
        // character.
        QVERIFY(!alone.contains(QChar::ReplacementCharacter));
        // Both sides pass through Unicode and back, so the comparison also holds where a word
        // spells a character with other bytes than the text does.
        QCOMPARE(Gbk::fromUnicode(alone), Gbk::fromUnicode(Gbk::toUnicode(bytes)));
        joined += Gbk::fromUnicode(alone);
    }
    QCOMPARE(joined, text);
    // Readers drop the blank between two neighbouring encoded words, so the words' texts must join
    // with nothing added between them.
    QCOMPARE(decodedByPython(encoded), Gbk::toUnicode(text));
    QCOMPARE(Gbk::fromUnicode(Rfc2047::decodeText(encoded)), text);
}

void TestSmtpFormat::encodedWordShape()
{
    // Forty double-byte characters make 80 bytes. "=?GB2312?B?" and "?=" take 13 of the 75
    // characters, which leaves room for 60 of Base64, or 45 bytes, so one word cannot hold the
    // text.
    const QByteArray text = gbk("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十");
    const QByteArrayList words = Rfc2047::encodeWords(text).split(' ');
    QVERIFY(words.size() > 1);
    QByteArray joined;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QByteArray& word = words[i];
        QVERIFY2(word.size() <= 75, word.constData());
        QVERIFY(word.startsWith("=?GB2312?B?") && word.endsWith("?="));
        // 11 is the length of "=?GB2312?B?", and 13 adds the closing "?=".
        const QByteArray bytes = QByteArray::fromBase64(word.mid(11, word.size() - 13));
        if (i + 1 < words.size()) {
            // Three bytes fill a Base64 group, so every word but the last does without "="
            // padding. Together with the even length checked below, this means multiples of six,
            // at most 42 bytes or 21 characters per word.
            QCOMPARE(bytes.size() % 3, 0);
            QVERIFY(!word.contains("=?="));
        }
        QCOMPARE(bytes.size() % 2, 0); // whole double-byte characters only
        joined += bytes;
    }
    QCOMPARE(joined, text);
}

void TestSmtpFormat::subjectWords_data()
{
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QByteArray>("expected"); // empty: only the round trip is checked
    QTest::newRow("ascii stays") << QByteArray("Zhang San") << QByteArray("Zhang San");
    // The four bytes D5 C5 C8 FD make one full group, "1cXI", and one byte left over, "/Q==".
    QTest::newRow("chinese") << gbk("张三") << QByteArray("=?GB2312?B?1cXI/Q==?=");
    // Only the word that needs it is encoded. The blanks beside it separate an encoded word from a
    // plain one, and readers keep those.
    QTest::newRow("mixed") << QByteArray("Card " + gbk("张三") + " 2026")
                           << QByteArray("Card =?GB2312?B?1cXI/Q==?= 2026");
    // A blank between two encoded words is dropped by readers, so this one has to travel inside an
    // encoded word to survive.
    QTest::newRow("blank between chinese words kept") << QByteArray(gbk("张三") + " " + gbk("李四")) << QByteArray();
    QTest::newRow("doubled blank") << QByteArray(gbk("张三") + "  " + gbk("李四")) << QByteArray();
    QTest::newRow("control-free high bytes") << QByteArray("A\x80 B") << QByteArray();
    // A plain word holding "=?" would make readers leave the encoded words after it undecoded.
    QTest::newRow("plain word with =?") << QByteArray("a=?b " + gbk("名片")) << QByteArray();
    QTest::newRow("=? alone") << QByteArray("=? x") << QByteArray();
    // Text that merely looks like an encoded word must come back as typed and must not be decoded
    // by the reader.
    QTest::newRow("=? between") << QByteArray(gbk("张三") + " =?GB2312?B?x?= " + gbk("李四")) << QByteArray();
}

void TestSmtpFormat::subjectWords()
{
    QFETCH(QByteArray, subject);
    QFETCH(QByteArray, expected);
    const QByteArray encoded = Rfc2047::encodeText(subject);
    if (!expected.isEmpty())
        QCOMPARE(encoded, expected);
    // GMime's answer is compared as GBK bytes and Python's as Unicode, so the two checks approach
    // the subject from different sides.
    QCOMPARE(decodedByGMime(encoded), subject);
    QCOMPARE(decodedByPython(encoded), Gbk::toUnicode(subject));
}

// Each row goes both ways: the text is parsed into pairs of name and address, and each pair is
// formatted again. The formatted list follows the order of the parsed one.
void TestSmtpFormat::addresses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<MailAddress>>("parsed");
    QTest::addColumn<QByteArrayList>("formatted");
    QTest::newRow("two bare") << QByteArray("a@x.org, b@y.org") << QList<MailAddress>{{"", "a@x.org"}, {"", "b@y.org"}}
                              << QByteArrayList{"a@x.org", "b@y.org"};
    // A plain ASCII name is put in quotes when written, even if it was typed without them.
    QTest::newRow("ascii name") << QByteArray("Zhang San <z@x.org>") << QList<MailAddress>{{"Zhang San", "z@x.org"}}
                                << QByteArrayList{"\"Zhang San\" <z@x.org>"};
    // Parsing takes off the outer quotes and the backslashes, so the name is held as plain text.
    // Formatting puts both back.
    QTest::newRow("quote in name") << QByteArray("\"A \\\"B\\\" C\" <a@x.org>")
                                   << QList<MailAddress>{{"A \"B\" C", "a@x.org"}}
                                   << QByteArrayList{"\"A \\\"B\\\" C\" <a@x.org>"};
    QTest::newRow("chinese name") << QByteArray(gbk("张三") + " <z@x.org>")
                                  << QList<MailAddress>{{gbk("张三"), "z@x.org"}}
                                  << QByteArrayList{"=?GB2312?B?1cXI/Q==?= <z@x.org>"};
    // An encoded name is decoded while parsing, so it ends up as the same GBK bytes as the name
    // typed directly in the row above.
    QTest::newRow("encoded name") << QByteArray("=?GB2312?B?1cXI/Q==?= <z@x.org>")
                                  << QList<MailAddress>{{gbk("张三"), "z@x.org"}}
                                  << QByteArrayList{"=?GB2312?B?1cXI/Q==?= <z@x.org>"};
    QTest::newRow("empty") << QByteArray() << QList<MailAddress>{} << QByteArrayList{};
    // What a Chinese input method types between addresses; inside a quoted name it stays.
    QTest::newRow("full-width comma and semicolon")
        << gbk("a@x.org，b@y.org；c@z.org、d@w.org")
        << QList<MailAddress>{{"", "a@x.org"}, {"", "b@y.org"}, {"", "c@z.org"}, {"", "d@w.org"}}
        << QByteArrayList{"a@x.org", "b@y.org", "c@z.org", "d@w.org"};
    QTest::newRow("full-width comma in a quoted name")
        << gbk("\"张三，经理\" <z@x.org>，b@y.org")
        << QList<MailAddress>{{gbk("张三，经理"), "z@x.org"}, {"", "b@y.org"}}
        << QByteArrayList{"=?GB2312?B?" + gbk("张三，经理").toBase64() + "?= <z@x.org>", "b@y.org"};
}

void TestSmtpFormat::addresses()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<MailAddress>, parsed);
    QFETCH(QByteArrayList, formatted);
    const QList<MailAddress> got = parseAddressList(text);
    // The loop below indexes parsed and formatted by the position in got, so the counts have to
    // agree first.
    QCOMPARE(got.size(), parsed.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].name, parsed[i].name);
        QCOMPARE(got[i].address, parsed[i].address);
        QCOMPARE(formatAddress(got[i]), formatted[i]);
    }
}

void TestSmtpFormat::mailDate_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("text");
    // The day has no leading zero, but the hour, minute and second do. 8 * 3600 seconds east
    // become +0800.
    QTest::newRow("east, day without zero") << QDateTime(QDate(2027, 1, 5), QTime(9, 4, 3), QTimeZone(8 * 3600))
                                            << QByteArray("Tue, 5 Jan 2027 09:04:03 +0800");
    // The offset is -12,600 seconds. The sign stands for the whole of it, and the half hour is
    // written as 30 minutes: -0330.
    QTest::newRow("west, half hour") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59), QTimeZone(-(3 * 3600 + 1800)))
                                     << QByteArray("Thu, 31 Dec 2026 23:59:59 -0330");
    QTest::newRow("utc sunday") << QDateTime(QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc())
                                << QByteArray("Sun, 1 Mar 2026 00:00:00 +0000");
}

void TestSmtpFormat::mailDate()
{
    QFETCH(QDateTime, time);
    QFETCH(QByteArray, text);
    // The names stay English under a Chinese locale.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QCOMPARE(formatMailDate(time), text);
    QLocale::setDefault(QLocale::c());
}

void TestSmtpFormat::folding()
{
    const QByteArray shortLine = "Subject: short";
    QCOMPARE(foldHeaderLine(shortLine), shortLine);

    const QByteArray subject =
        Rfc2047::encodeText(gbk("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"));
    const QByteArray line = "Subject: " + subject;
    // A line of 78 characters or fewer would come back unchanged and prove nothing about folding.
    QVERIFY(line.size() > 78);
    const QByteArray folded = foldHeaderLine(line);
    const QByteArrayList parts = folded.split('\n');
    QVERIFY(parts.size() > 1);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QByteArray part = parts[i];
        // Splitting at LF leaves the CR at the end of each part except the last, as the folded
        // line itself has no line end. The CR is checked and then taken off, so that it does not
        // count towards the 78.
        if (i + 1 < parts.size()) {
            QVERIFY(part.endsWith('\r'));
            part.chop(1);
        }
        QVERIFY2(part.size() <= 78, part.constData());
        // A continuation has to begin with a blank, or it would be read as a new header, and it
        // must hold more than blanks.
        if (i > 0)
            QVERIFY(part.startsWith(' ') && !part.trimmed().isEmpty());
    }
    QVERIFY(parts[0].startsWith("Subject: =?GB2312?B?"));
    // Unfolding (RFC 5322 §2.2.3) gives back the line.
    QCOMPARE(QByteArray(folded).replace("\r\n", ""), line);

    // Every encoded word fits on the Subject line itself, so that the first one stays there and a
    // standard reader (Python's email) gives the subject back without a blank in front of it.
    for (const QString& text : {QStringLiteral("a一二三四五六七八九十一二三四五六七八九十一二三"),
                                QStringLiteral("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"),
                                QStringLiteral("王伟的名片 2026 (公司：远帆科技有限公司 研发部 高级工程师)")}) {
        // "Subject: " takes 9 of the 78 characters, which leaves 69 for the first word. A word of
        // 42 bytes fits exactly, 56 of Base64 and 13 around it. One of 45 bytes needs 73: allowed
        // by the limit of 75, but too long for this line.
        const QByteArray full = "Subject: " + Rfc2047::encodeText(gbk(text.toUtf8().constData()));
        const QByteArray folded = foldHeaderLine(full);
        // Position 9 is the first byte after "Subject: ". A CR there would mean that the value
        // begins on the next line.
        QVERIFY2(folded.startsWith("Subject: ") && folded.at(9) != '\r', folded.constData());
        for (const QByteArray& part : folded.split('\n'))
            QVERIFY2(part.trimmed().size() <= 78, part.constData());
        // The header name is cut off because decodedByPython puts its own in front. The folds stay
        // in, so the reader has to undo them.
        QCOMPARE(decodedByPython(folded.mid(9)), text);
    }

    // A word longer than the limit cannot be broken and stays whole.
    const QByteArray longWord = "X-Test: " + QByteArray(100, 'a');
    // The blank after the colon is no place to fold either: all 108 characters come back without a
    // line break.
    QCOMPARE(foldHeaderLine(longWord), longWord);
}

void TestSmtpFormat::headerOrderAndOmissions()
{
    CardMessage message;
    message.personalEmail = gbk("王五") + " <wang@x.org>";
    message.recipients = "a@x.org, Bee <b@y.org>";
    message.subject = gbk("王五");
    message.priority = 4;
    message.body = {"QuorinVelmora", "QkVHSU4="};
    message.messageId = "<fixed@x.org>";
    // A fixed time and zone allow the Date line to be compared in full.
    const QDateTime now(QDate(2026, 12, 15), QTime(15, 38, 1), QTimeZone(8 * 3600));

    const QByteArrayList lines = cardHeaderLines(message, now);
    QStringList names;
    for (const QByteArray& line : lines)
        names << QString::fromLatin1(line.left(line.indexOf(':')));
    // The whole list is compared, so a header that is added, missing or moved fails here.
    QCOMPARE(names, (QStringList{"From", "Subject", "To", "MIME-Version", "Content-Type", "Reply-To", "Date",
                                 "Message-ID", "X-Priority", "X-Library"}));
    QCOMPARE(headerValue(lines, "MIME-Version"), QByteArray("1.0"));
    QCOMPARE(headerValue(lines, "Message-ID"), QByteArray("<fixed@x.org>"));
    QCOMPARE(headerValue(lines, "From"), QByteArray("=?GB2312?B?zfXO5Q==?= <wang@x.org>"));
    QCOMPARE(headerValue(lines, "Reply-To"), headerValue(lines, "From"));
    QCOMPARE(headerValue(lines, "To"), QByteArray("a@x.org, \"Bee\" <b@y.org>"));
    QCOMPARE(headerValue(lines, "Content-Type"), QByteArray("TEXT/PLAIN"));
    QCOMPARE(headerValue(lines, "Date"), QByteArray("Tue, 15 Dec 2026 15:38:01 +0800"));
    // X-Priority is one more than the field: 4 gives 5 here, and 2 gives 3 further down.
    QCOMPARE(headerValue(lines, "X-Priority"), QByteArray("5"));
    QVERIFY(headerValue(lines, "X-Library").startsWith("Velmora Mail "));

    const QByteArray text = cardMessageText(message, now);
    // An empty line parts headers and body, and each body line ends with CR LF, the last one
    // included.
    QVERIFY(text.endsWith("\r\n\r\nQuorinVelmora\r\nQkVHSU4=\r\n"));
    for (const char* absent : {"Content-Transfer-Encoding", "X-Mailer"})
        QVERIFY2(!text.contains(absent), absent);

    // Empty sender and subject: no From, Reply-To or Subject line at all.
    message.messageId.clear();
    message.personalEmail.clear();
    message.subject.clear();
    message.priority = 2;
    // With the message's own id cleared, one is made while the headers are built. Message-ID
    // therefore stays in the list, while the headers of the empty fields drop out.
    const QByteArrayList bare = cardHeaderLines(message, now);
    names.clear();
    for (const QByteArray& line : bare)
        names << QString::fromLatin1(line.left(line.indexOf(':')));
    QCOMPARE(names,
             (QStringList{"To", "MIME-Version", "Content-Type", "Date", "Message-ID", "X-Priority", "X-Library"}));
    // Made for the message: unique, in the sender's domain or this host's.
    const QByteArray made = headerValue(bare, "Message-ID");
    QVERIFY2(made.startsWith('<') && made.endsWith('>') && made.contains('@'), made.constData());
    // The second call has the same message and the same time, so the id cannot depend on those
    // alone.
    QVERIFY(made != headerValue(cardHeaderLines(message, now), "Message-ID"));
    // The domain is taken from the address inside the brackets, and the name in front of it is
    // ignored.
    QVERIFY(newMessageId("Wang <wang@x.org>").endsWith("@x.org>"));
    QCOMPARE(headerValue(bare, "X-Priority"), QByteArray("3"));
}

void TestSmtpFormat::controlBytesRefused_data()
{
    QTest::addColumn<QByteArray>("sender");
    QTest::addColumn<QByteArray>("recipients");
    QTest::addColumn<QByteArray>("subject");
    // Written out as it is, the CR LF would end the Subject line and the rest would become a
    // header of its own.
    QTest::newRow("CR LF in subject") << QByteArray("a@x.org") << QByteArray("b@x.org")
                                      << QByteArray("Hi\r\nBcc: evil@x.org");
    QTest::newRow("LF in recipients") << QByteArray("a@x.org") << QByteArray("b@x.org\nRCPT TO:<c@x.org>")
                                      << QByteArray("s");
    QTest::newRow("CR in sender") << QByteArray("a@x.org\rRSET") << QByteArray("b@x.org") << QByteArray("s");
    QTest::newRow("tab in subject") << QByteArray("a@x.org") << QByteArray("b@x.org") << QByteArray("a\tb");
    // DEL is 0x7F, above the blank, so a check for bytes below 0x20 alone would let it pass.
    QTest::newRow("NUL-free DEL") << QByteArray("a@x.org") << QByteArray("b@x.org") << QByteArray("a\x7f");
}

void TestSmtpFormat::controlBytesRefused()
{
    QFETCH(QByteArray, sender);
    QFETCH(QByteArray, recipients);
    QFETCH(QByteArray, subject);
    // In each row just one of sender, recipients and subject holds a control byte. Priority and
    // body are ordinary, so the exception comes from that field.
    CardMessage message{sender, recipients, subject, 2, {"QuorinVelmora"}, {}, {}};
    QVERIFY_THROWS_EXCEPTION(VelmoraError, cardMessageText(message, QDateTime::currentDateTime()));
}

void TestSmtpFormat::envelope()
{
    CardMessage message;
    message.personalEmail = gbk("王五") + " <wang@x.org>";
    message.recipients = "a@x.org, " + gbk("李四") + " <li@y.org>";
    const SmtpEnvelope envelope = cardEnvelope(message);
    // The envelope holds bare addresses for the SMTP commands. Names, encoded or not, belong in
    // the headers only.
    QCOMPARE(envelope.sender, QByteArray("wang@x.org"));
    QCOMPARE(envelope.recipients, (QByteArrayList{"a@x.org", "li@y.org"}));

    message.personalEmail.clear();
    // An empty sender is passed on as empty and is no error, so the exception below comes from the
    // recipient alone.
    QCOMPARE(cardEnvelope(message).sender, QByteArray());

    // A quoted local part may hold a blank or brackets; in a command line they would change it.
    message.recipients = "\"a>b c\"@x.org";
    QVERIFY_THROWS_EXCEPTION(VelmoraError, cardEnvelope(message));
}

// An 800-character note makes a body line far past RFC 5322's 998 characters: it goes on in lines
// that start with a blank, and the receiving side joins them back into the card that was sent.
void TestSmtpFormat::longBodyLinesWrapped()
{
    // The note is 5 bytes of "NOTE:" and 800 characters of two bytes each, 1605 bytes before
    // encoding, so it cannot fit in one line.
    const QByteArrayList cardText{"QuorinVelmora", "BEGIN:ORBINE", "VERSION:1.5",
                                  gbk("NOTE:") + gbk(QString(800, QChar(0x540D)).toUtf8().constData()), "END:ORBINE"};
    CardMessage message = BuildCardMessage(EncodeCardLines(cardText), "x", "a@x.org", "b@x.org", 2);
    const QByteArray text = cardMessageText(message, QDateTime::currentDateTime());
    for (const QByteArray& line : text.split('\n'))
        QVERIFY(line.size() <= 999); // 998 and the CR
    // From here the text takes the receiving path: parsed as a message, searched for a card in its
    // text lines, then decoded. A break that was not undone would show as a difference in the last
    // comparison.
    const RetrievedMessage received = ParseRetrievedMessage(text);
    const std::optional<QByteArrayList> cardFile = MessageCards::CardFileOfBody(received.textLines());
    // The result is empty if no card is found in the body, so it is checked before it is
    // dereferenced.
    QVERIFY(cardFile);
    QCOMPARE(DecodeCardLines(*cardFile), cardText);
}

// This main makes a QCoreApplication, so the test runs without a display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSmtpFormat)
#include "tst_smtpformat.moc"
