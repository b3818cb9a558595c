// The IMAP response parser as pure functions, table by table: the forms servers send, and the
// frames that must be refused rather than half-read.
#include "mail/imapresponse.h"
#include "mail/imapstructure.h"

#include <QTest>

using Imap::Item;
using Imap::Response;

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name without the suffix, which then runs once per row. Renaming one of a pair without
// the other leaves the test without its rows.
class TestImapResponse : public QObject {
    Q_OBJECT
private slots:
    void statusResponses_data();
    void statusResponses();
    void dataItems();
    void fetchWithLiterals();
    void malformedFramesAreRefused_data();
    void malformedFramesAreRefused();
    void announcedLiteral_data();
    void announcedLiteral();
    void commandTexts();
    void fetchPlans_data();
    void fetchPlans();
};

// An item tree written as text again, to compare whole trees in one line: atoms as they are,
// numbers with '#', strings quoted, NIL, lists in parentheses.
static QByteArray shape(const std::vector<Item>& items)
{
    // Nothing is escaped on the way out, so a string that holds a quote shows it bare: the text is
    // good for comparing, not for parsing back. An empty list of items gives an empty text, which
    // is how a response without a code compares equal to an empty column.
    QByteArrayList parts;
    for (const Item& item : items) {
        switch (item.kind) {
        case Item::Kind::Atom:
            parts.append(item.text);
            break;
        // The '#' tells a number from an atom with the same characters, so a parser that changed
        // the kind of 172 in "* 172 EXISTS" would fail the comparison even though the text stayed
        // the same.
        case Item::Kind::Number:
            parts.append('#' + item.text);
            break;
        case Item::Kind::String:
            parts.append('"' + item.text + '"');
            break;
        case Item::Kind::Nil:
            parts.append("NIL");
            break;
        // Lists recurse, and the parentheses are added here rather than in the nested call, so an
        // empty list still shows as "()" and stays distinct from NIL.
        case Item::Kind::List:
            parts.append('(' + shape(item.items) + ')');
            break;
        }
    }
    return parts.join(' ');
}

// The code column holds the shape() of the parsed code without its square brackets, while text is
// what follows the code and its blank. An empty tag, status or code means that the response has
// none.
void TestImapResponse::statusResponses_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("text");
    // The type travels through the table as an int, because the column is declared as int; the
    // test casts the parsed type the same way before comparing.
    const int untagged = int(Response::Type::Untagged);
    const int tagged = int(Response::Type::Tagged);
    const int continuation = int(Response::Type::Continuation);
    QTest::newRow("greeting with capabilities")
        << QByteArray("* OK [CAPABILITY IMAP4rev1 LITERAL+ SASL-IR STARTTLS AUTH=PLAIN] Dovecot ready.") << untagged
        << QByteArray() << QByteArray("OK") << QByteArray("CAPABILITY IMAP4rev1 LITERAL+ SASL-IR STARTTLS AUTH=PLAIN")
        << QByteArray("Dovecot ready.");
    // The argument of a code is parsed into items like ordinary data, so the value arrives as a
    // number and is written with '#'.
    QTest::newRow("uidvalidity") << QByteArray("* OK [UIDVALIDITY 1765843200] UIDs valid") << untagged << QByteArray()
                                 << QByteArray("OK") << QByteArray("UIDVALIDITY #1765843200")
                                 << QByteArray("UIDs valid");
    // Flags keep their backslash and stay atoms, including "\*", although the asterisk also marks
    // an untagged response at the start of a line.
    QTest::newRow("permanent flags list")
        << QByteArray("* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited") << untagged << QByteArray()
        << QByteArray("OK") << QByteArray("PERMANENTFLAGS (\\Deleted \\Seen \\*)") << QByteArray("Limited");
    // The status word is folded to upper case, "ok" to "OK", while the tag comes back as sent. The
    // parentheses in the closing text are plain text and are not read as a list.
    QTest::newRow("tagged lower case") << QByteArray("V7 ok [READ-ONLY] Examine completed (0.001 + 0.000 secs).")
                                       << tagged << QByteArray("V7") << QByteArray("OK") << QByteArray("READ-ONLY")
                                       << QByteArray("Examine completed (0.001 + 0.000 secs).");
    QTest::newRow("no without code") << QByteArray("V2 NO [AUTHENTICATIONFAILED] Authentication failed.") << tagged
                                     << QByteArray("V2") << QByteArray("NO") << QByteArray("AUTHENTICATIONFAILED")
                                     << QByteArray("Authentication failed.");
    // A code counts only directly after the status word. Here "[x]" comes later, so code stays
    // empty, and the unclosed "(" must not get the line refused, because free text is not read as
    // items.
    QTest::newRow("bad with odd text") << QByteArray("V3 BAD Error in IMAP command: [x] (y") << tagged
                                       << QByteArray("V3") << QByteArray("BAD") << QByteArray()
                                       << QByteArray("Error in IMAP command: [x] (y");
    QTest::newRow("bye") << QByteArray("* BYE Server shutting down.") << untagged << QByteArray() << QByteArray("BYE")
                         << QByteArray() << QByteArray("Server shutting down.");
    QTest::newRow("continuation") << QByteArray("+ Ready for literal data") << continuation << QByteArray()
                                  << QByteArray() << QByteArray() << QByteArray("Ready for literal data");
    // A plus sign and a blank with nothing behind them is a valid continuation with empty text;
    // refusing it would stall an exchange in which the server has nothing to say.
    QTest::newRow("empty continuation") << QByteArray("+ ") << continuation << QByteArray() << QByteArray()
                                        << QByteArray() << QByteArray();
}

void TestImapResponse::statusResponses()
{
    QFETCH(QByteArray, raw);
    const std::optional<Response> r = Imap::parseResponse(raw);
    // The check has to come before the comparisons: the result is an optional, and the lines below
    // dereference it.
    QVERIFY(r);
    QTEST(int(r->type), "type");
    QTEST(r->tag, "tag");
    QTEST(r->status, "status");
    QTEST(shape(r->code), "code");
    QTEST(r->text, "text");
}

// Data responses carry no status word; their content goes to r->data as items, compared here
// through shape().
void TestImapResponse::dataItems()
{
    // The isData column is the name that the response must answer to. It may stand first, as in
    // "SEARCH #2", or after a number, as in "#172 EXISTS". A section such as BODY[HEADER.FIELDS
    // (FROM SUBJECT)] stays a single atom, with the blank and parentheses inside its brackets, and
    // backslash escapes in quoted strings are resolved.
    const struct {
        const char* raw;
        const char* shape;
        const char* isData;
    } rows[] = {
        {"* 172 EXISTS", "#172 EXISTS", "EXISTS"},
        {"* SEARCH 2 84 882", "SEARCH #2 #84 #882", "SEARCH"},
        {"* SEARCH", "SEARCH", "SEARCH"},
        {"* CAPABILITY IMAP4rev1 UIDPLUS", "CAPABILITY IMAP4rev1 UIDPLUS", "CAPABILITY"},
        {"* 12 FETCH (FLAGS (\\Seen) UID 4827313)", "#12 FETCH (FLAGS (\\Seen) UID #4827313)", "FETCH"},
        {"* LIST (\\HasNoChildren) \"/\" \"INBOX\"", "LIST (\\HasNoChildren) \"/\" \"INBOX\"", "LIST"},
        {"* 3 FETCH (BODY[HEADER.FIELDS (FROM SUBJECT)] NIL)", "#3 FETCH (BODY[HEADER.FIELDS (FROM SUBJECT)] NIL)",
         "FETCH"},
        {"* 3 FETCH (BODY[1]<0> \"a \\\"q\\\" \\\\ b\")", "#3 FETCH (BODY[1]<0> \"a \"q\" \\ b\")", "FETCH"},
        {"* 1 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"GBK\") NIL NIL \"7BIT\" 12 1 NIL NIL NIL)"
         "(\"TEXT\" \"VCARD\" NIL NIL NIL \"BASE64\" 40 NIL NIL NIL) \"MIXED\"))",
         "#1 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"GBK\") NIL NIL \"7BIT\" #12 #1 NIL NIL NIL) "
         "(\"TEXT\" \"VCARD\" NIL NIL NIL \"BASE64\" #40 NIL NIL NIL) \"MIXED\"))",
         "FETCH"},
    };
    for (const auto& row : rows) {
        const std::optional<Response> r = Imap::parseResponse(row.raw);
        // The raw line is passed as the message, since a loop over a plain array has no row name
        // to show which response failed.
        QVERIFY2(r, row.raw);
        QCOMPARE(r->type, Response::Type::Untagged);
        // An empty status is what sets a data response apart from an untagged OK or BYE, which has
        // the same type.
        QVERIFY(r->status.isEmpty());
        QCOMPARE(shape(r->data), QByteArray(row.shape));
        QVERIFY(r->isData(row.isData));
    }
    // A number beyond 32 bits is no UID.
    const auto big = Imap::parseResponse("* SEARCH 4294967295 4294967296");
    QVERIFY(big);
    // Index 0 is the atom SEARCH, so the numbers start at 1. 4294967295 is the largest value that
    // quint32 holds; one more gives no number at all instead of wrapping round to 0, while the
    // response as a whole still parses.
    QCOMPARE(big->data[1].number(), std::optional<quint32>(4294967295U));
    QCOMPARE(big->data[2].number(), std::nullopt);
}

void TestImapResponse::fetchWithLiterals()
{
    // The whole response as the client assembles it: each literal in place after its line.
    const QByteArray body = "Subject: x\r\n\r\nQuorinVelmora\r\n) \"{3}\r\n";
    // The body holds line ends, a closing parenthesis, a quote and "{3}", each of which would end
    // or confuse the parse if the literal were scanned instead of skipped by its count. The count
    // is taken from body.size(), so the body can be edited freely. The last attribute is an empty
    // literal in the "+" form, followed at once by the list's closing parenthesis.
    const QByteArray raw = "* 5 FETCH (UID 41 RFC822.SIZE " + QByteArray::number(body.size()) + " BODY[] {" +
                           QByteArray::number(body.size()) + "}\r\n" + body + " FLAGS (\\Recent) X {0+}\r\n)";
    const std::optional<Response> r = Imap::parseResponse(raw);
    QVERIFY(r);
    // The lower case name finds the attribute sent as "UID", so lookup ignores case.
    QCOMPARE(Imap::fetchAttribute(*r, "uid")->number(), std::optional<quint32>(41));
    QCOMPARE(Imap::fetchAttribute(*r, "BODY[]")->text, body);
    QCOMPARE(shape(Imap::fetchAttribute(*r, "FLAGS")->items), QByteArray("\\Recent"));
    QCOMPARE(Imap::fetchAttribute(*r, "X")->text, QByteArray());
    // An attribute that the server did not send gives a null pointer, so callers must check before
    // they dereference, as fetchPlans() does.
    QCOMPARE(Imap::fetchAttribute(*r, "BODYSTRUCTURE"), nullptr);
}

// Each row breaks one rule of the grammar and must yield no response at all. A partly filled
// result would let a caller act on data that was cut short.
void TestImapResponse::malformedFramesAreRefused_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("unclosed list") << QByteArray("* 1 FETCH (UID 3");
    QTest::newRow("stray close") << QByteArray("* SEARCH 1)");
    QTest::newRow("unclosed quote") << QByteArray("* LIST () \"/\" \"INBOX");
    // The literal announces 10 bytes but only the 4 bytes "abc)" follow, so the count has to be
    // checked against what is left before anything is taken.
    QTest::newRow("literal longer than the rest") << QByteArray("* 1 FETCH (BODY[] {10}\r\nabc)");
    QTest::newRow("literal without line end") << QByteArray("* 1 FETCH (BODY[] {3}abc)");
    QTest::newRow("literal size not a number") << QByteArray("* 1 FETCH (BODY[] {x}\r\nabc)");
    QTest::newRow("unclosed bracket") << QByteArray("* 1 FETCH (BODY[1 NIL)");
    QTest::newRow("unclosed code") << QByteArray("* OK [UIDVALIDITY 3 text");
    // A tagged line can only carry a status, so a data name behind a tag is refused.
    QTest::newRow("tagged data") << QByteArray("V1 SEARCH 1 2");
    // In data a line end is legal only as part of a literal; elsewhere it means that two lines
    // were joined into one frame.
    QTest::newRow("bare line end in data") << QByteArray("* SEARCH 1\r\n2");
    // 5000 opening parentheses and no closing one: the parser has to return a refusal for this,
    // not run out of stack on the way down.
    QByteArray nested = "* X ";
    for (int i = 0; i < 5000; ++i)
        nested += '(';
    QTest::newRow("lists nested too deep") << nested;
}

void TestImapResponse::malformedFramesAreRefused()
{
    QFETCH(QByteArray, raw);
    QVERIFY(!Imap::parseResponse(raw));
}

// The line is passed without its line end. A size of -1 stands for "no literal announced", which
// differs from 0, a literal that is announced but empty.
void TestImapResponse::announcedLiteral_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("fetch") << QByteArray("* 1 FETCH (BODY[] {1024}") << qsizetype(1024);
    QTest::newRow("literal+") << QByteArray("LOGIN {5+}") << qsizetype(5);
    QTest::newRow("zero") << QByteArray("* 1 FETCH (X {0}") << qsizetype(0);
    QTest::newRow("none") << QByteArray("* OK done") << qsizetype(-1);
    // Braces at the end of a line count only around digits with an optional "+", so ordinary text
    // that happens to end in braces must not make a reader wait for bytes that never come.
    QTest::newRow("brace in text") << QByteArray("V1 OK look {here}") << qsizetype(-1);
    QTest::newRow("empty braces") << QByteArray("* X {}") << qsizetype(-1);
    // Eleven digits are refused outright, so an absurd size never reaches the caller.
    QTest::newRow("too many digits") << QByteArray("* X {12345678901}") << qsizetype(-1);
}

void TestImapResponse::announcedLiteral()
{
    QFETCH(QByteArray, line);
    QFETCH(qsizetype, size);
    QCOMPARE(Imap::announcedLiteral(line).value_or(-1), size);
}

void TestImapResponse::commandTexts()
{
    // Quote and backslash are the two characters that get a backslash in front, and the result
    // includes the surrounding quotes.
    QCOMPARE(Imap::quoted("a\"b\\c"), QByteArray("\"a\\\"b\\\\c\""));
    QVERIFY(!Imap::needsLiteral("alice-pass-1 (x)"));
    // Bytes above 0x7F and line ends cannot go in a quoted string, so such values need a literal;
    // blanks and parentheses, as in the line above, do not.
    QVERIFY(Imap::needsLiteral("\xd5\xc5"));
    QVERIFY(Imap::needsLiteral("a\r\nb"));
    QCOMPARE(Imap::uidSet({}), QByteArray());
    QCOMPARE(Imap::uidSet({4}), QByteArray("4"));
    // The UIDs arrive in ascending order and runs of neighbours are folded: 7, 8, 9 become "7:9",
    // and even a pair such as 12, 13 becomes "12:13", while the lone 4 stays as it is.
    QCOMPARE(Imap::uidSet({4, 7, 8, 9, 12, 13}), QByteArray("4,7:9,12:13"));
    // RFC 3501 §5.1.3's own example.
    QCOMPARE(Imap::mailboxName(QStringLiteral("~peter/mail/台北/日本語")),
             QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-"));
    QCOMPARE(Imap::mailboxName(QStringLiteral("INBOX")), QByteArray("INBOX"));
    // An ampersand opens an encoded run, so a literal one is written "&-".
    QCOMPARE(Imap::mailboxName(QStringLiteral("A&B")), QByteArray("A&-B"));
    // The two characters are U+540D and U+7247; their UTF-16 bytes 54 0D 72 47 in Base64 without
    // padding are "VA1yRw", framed by "&" and "-".
    QCOMPARE(Imap::mailboxName(QStringLiteral("名片")), QByteArray("&VA1yRw-"));
}

void TestImapResponse::fetchPlans_data()
{
    // BODYSTRUCTURE answers as Dovecot writes them; "whole" or the sections to fetch.
    QTest::addColumn<QByteArray>("structure");
    QTest::addColumn<QByteArray>("plan");
    const QByteArray text = "(\"text\" \"plain\" (\"charset\" \"GBK\") NIL NIL \"7bit\" 120 4 NIL NIL NIL NIL)";
    const QByteArray photo = "(\"image\" \"jpeg\" (\"name\" \"photo.jpg\") NIL NIL \"base64\" 2000000 NIL "
                             "(\"attachment\" (\"filename\" \"photo.jpg\")) NIL NIL)";
    // A message that is not multipart has no boundary and no parts to choose from, so it is
    // fetched whole.
    QTest::newRow("single part") << text << QByteArray("whole");
    // The plan lists the outer boundary and then the sections; the photo, section 2, is left out,
    // which saves the two megabytes its size field announces.
    QTest::newRow("card beside a photo") << "(" + text + photo + " \"mixed\" (\"boundary\" \"b1\") NIL NIL NIL)"
                                         << QByteArray("b1: 1");
    // Section numbers follow the nesting: 1 is the text, 2 the inner multipart, 2.1 its HTML, 2.2
    // the attachment and 3 the photo. The attachment is of a generic type and is chosen for its
    // file name, whose ending matches in any case. The boundary is the outer one, "out", not "in".
    QTest::newRow("nested, with a vcf named by its disposition")
        << "(" + text +
               "((\"text\" \"html\" NIL NIL NIL \"7bit\" 10 1 NIL NIL NIL NIL)"
               "(\"application\" \"octet-stream\" NIL NIL NIL \"base64\" 90 NIL "
               "(\"attachment\" (\"filename\" \"Zhang.VCF\")) NIL NIL) \"alternative\" (\"boundary\" \"in\") "
               "NIL NIL NIL)" +
               photo + " \"mixed\" (\"boundary\" \"out\") NIL NIL NIL)"
        << QByteArray("out: 1 2.2");
    QTest::newRow("text/vcard") << "(" + photo + "(\"text\" \"vcard\" NIL NIL NIL \"7bit\" 50 3 NIL NIL NIL NIL)" +
                                       " \"mixed\" (\"boundary\" \"x\") NIL NIL NIL)"
                                << QByteArray("x: 2");
    // The raw name shows no card ending, so choosing section 2 depends on decoding the encoded
    // word first.
    QTest::newRow("name in encoded form")
        << "(" + text +
               "(\"application\" \"octet-stream\" (\"name\" \"=?UTF-8?B?eC52Y2Y=?=\") NIL NIL \"base64\" 90 NIL NIL "
               "NIL NIL) \"mixed\" (\"boundary\" \"b\") NIL NIL NIL)"
        << QByteArray("b: 1 2");
    // A forwarded card message: the embedded message is fetched whole beside the text.
    QTest::newRow("forwarded message")
        << "(" + text + photo +
               "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 900 (NIL \"Card\" NIL NIL NIL NIL NIL NIL NIL NIL) " +
               text + " 20 NIL (\"attachment\" NIL) NIL NIL) \"mixed\" (\"boundary\" \"f\") NIL NIL NIL)"
        << QByteArray("f: 1 3");
    // No section is worth fetching, yet the answer is not "whole": the plan keeps its boundary
    // with an empty section list.
    QTest::newRow("only a photo") << "(" + photo + " \"mixed\" (\"boundary\" \"b\") NIL NIL NIL)" << QByteArray("b:");
    QTest::newRow("no boundary") << "(" + text + photo + " \"mixed\" NIL NIL NIL NIL)" << QByteArray("whole");
    // The literal's 3 bytes are "a" and a line end, so the boundary itself contains a line break.
    // Such a value cannot serve as a delimiter line, and the plan falls back to the whole message.
    QTest::newRow("boundary with a line end")
        << "(" + text + photo + " \"mixed\" (\"boundary\" {3}\r\na\r\n) NIL NIL NIL)" << QByteArray("whole");
}

void TestImapResponse::fetchPlans()
{
    QFETCH(QByteArray, structure);
    QFETCH(QByteArray, plan);
    // The structure is embedded in a full FETCH response, so the plan is computed from items the
    // real parser built and not from a hand-made tree.
    const auto response = Imap::parseResponse(QByteArray("* 1 FETCH (UID 5 BODYSTRUCTURE " + structure + ")"));
    QVERIFY(response);
    const Imap::Item* item = Imap::fetchAttribute(*response, "BODYSTRUCTURE");
    QVERIFY(item);
    const Imap::PartPlan got = Imap::planFetch(*item);
    // Without sections the text would be "b: "; trimmed() drops the last blank, which is why the
    // table expects "b:".
    const QByteArray shown =
        got.whole ? QByteArray("whole") : QByteArray(got.boundary + ": " + got.sections.join(' ')).trimmed();
    QCOMPARE(shown, plan);
}

// No application object is created; the tests work on byte arrays alone and need no event loop.
QTEST_APPLESS_MAIN(TestImapResponse)
#include "tst_imapresponse.moc"
