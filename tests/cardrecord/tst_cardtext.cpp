// Card text: the writer's lines, the reader's forgiving parse, and the files of both.
#include "cardrecord/error.h"
#include "cardrecord/propertyparser.h"
#include "cardrecord/vcard.h"
#include "tests/support/testcards.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using CardSetup = std::function<void(TmsVCard&)>;
// Lets a std::function be a column of a test table. A row can then describe a card as the changes
// it makes to an empty one, in place of a whole record.
Q_DECLARE_METATYPE(CardSetup)

namespace {

// A file that cannot be opened gives "<missing>", which tells it apart from an empty one when a
// comparison fails.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// QVERIFY returns from the function it stands in, so a failure here is recorded but the calling
// test goes on. The file is flushed and closed on return.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// An empty result means nothing was thrown, so comparing with an expected message also fails when
// the action succeeds. Exceptions of other types pass through and are reported by the test
// framework.
QString ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const VelmoraError& e) {
        return e.text();
    }
    return QString();
}

// The reference text that writesExampleByteForByte compares with and readsExample loads. It must
// keep its CR LF line ends: one test compares every byte, the other replaces them.
const QString ExampleText = QStringLiteral(VELMORA_TEST_DATA "/example.txt");

TmsPhoneRec Phone(std::initializer_list<TmsPhoneType> kinds, const QByteArray& number)
{
    TmsPhoneRec phone;
    for (TmsPhoneType kind : kinds)
        phone.Attributes.set(kind);
    phone.Number = number;
    return phone;
}

} // namespace

// Most reading tests build the card they want and compare whole records, so a field filled by
// mistake fails as surely as a missing one. Dump then shows what was really read.
class TestCardText : public QObject {
    Q_OBJECT
private slots:
    void writerLines_data();
    void writerLines();
    void writesExampleByteForByte();
    void saveToStreamWritesAtCurrentPosition();
    void saveToFileErrors();
    void saveToFileKeepsOldFileOnFailedWrite();

    void parserSplits_data();
    void parserSplits();
    void splitText();
    void readerFields_data();
    void readerFields();
    void readsExample_data();
    void readsExample();
    void readReplacesWholeCard();
    void olderTextsReadAsBefore_data();
    void olderTextsReadAsBefore();
    void editorSlotsComeBack_data();
    void editorSlotsComeBack();
    void notesKeepTheirLines_data();
    void notesKeepTheirLines();
    void roundTripKeepsSlotsOfKinds();
    void readsLongNoteWhole();
    void loadFromFileMissing();
};

void TestCardText::writerLines_data()
{
    QTest::addColumn<CardSetup>("setup");
    QTest::addColumn<QByteArrayList>("lines"); // between VERSION and END

    QTest::newRow("empty card") << CardSetup([](TmsVCard&) {}) << QByteArrayList();
    // The kinds alone are not worth a line. A record is written when it holds a string, so these
    // three leave no trace and would read back without their kinds.
    QTest::newRow("attributes without strings write nothing") << CardSetup([](TmsVCard& c) {
        c.DeliveryInfo.Address1.Attributes.set(msaHome);
        c.TelecomInfo.Phone1.Attributes.set(mstCellular);
        c.TelecomInfo.Email1.EmailType = mseHome;
    }) << QByteArrayList();
    // The words follow the order of the enumeration, not the order of the set() calls: VOICE is
    // set before HOME on the first phone but written after it.
    QTest::newRow("phone words in declaration order") << CardSetup([](TmsVCard& c) {
        c.TelecomInfo.Phone1.Attributes.set(mstVoice).set(mstHome);
        c.TelecomInfo.Phone1.Number = "1";
        c.TelecomInfo.Phone2.Attributes.set(mstCellular).set(mstVoice);
        c.TelecomInfo.Phone2.Number = "2";
    }) << QByteArrayList{"TEL;HOME;VOICE:1", "TEL;VOICE;CELL:2"};
    // An address has seven components and all their separators are written, so six semicolons
    // stand before the country. The reader finds each part by its position alone.
    QTest::newRow("address with only a country") << CardSetup([](TmsVCard& c) {
        c.DeliveryInfo.Address2.Attributes.set(msaWork).set(msaDomestic);
        c.DeliveryInfo.Address2.Country = gbk("中国");
    }) << QByteArrayList{"ADR;DOM;WORK:;;;;;;" + gbk("中国")};
    // One filled part is enough for the line, and the empty unit still gets its separator.
    QTest::newRow("company name only") << CardSetup([](TmsVCard& c) { c.BusinessInfo.Company.Name = "Acme"; })
                                       << QByteArrayList{"ORG:Acme;"};
    QTest::newRow("given name only") << CardSetup([](TmsVCard& c) { c.Identification.Name.GivenName = "Ming"; })
                                     << QByteArrayList{"N:;Ming;;;"};
    // Each later line of a note is indented by two spaces, so an empty one becomes a line of two
    // blanks and is not lost.
    QTest::newRow("note with empty middle line") << CardSetup([](TmsVCard& c) {
        c.ExplanatoryInfo.Comment = {"a", "", "c"};
    }) << QByteArrayList{"NOTE:a", "  ", "  c"};
    QTest::newRow("note with empty first line") << CardSetup([](TmsVCard& c) {
        c.BusinessInfo.CompanyComment = {"", "b"};
    }) << QByteArrayList{"CompanyNOTE:", "  b"};
    // Phones without kinds write nothing that tells their slots, so on reading these two would
    // land in Phone1 and Phone2. SetEditorKinds prevents this for the editor's cards.
    QTest::newRow("phones two and four") << CardSetup([](TmsVCard& c) {
        c.TelecomInfo.Phone4.Number = "4";
        c.TelecomInfo.Phone2.Number = "2";
    }) << QByteArrayList{"TEL:2", "TEL:4"};
    // Unlike TEL, an e-mail line has its semicolon even for the default type, which leaves an
    // empty word before the colon.
    QTest::newRow("e-mail words") << CardSetup([](TmsVCard& c) {
        c.TelecomInfo.Email1.Address = "a@x";
        c.TelecomInfo.Email2.Address = "b@x";
        c.TelecomInfo.Email2.EmailType = mseCompany;
    }) << QByteArrayList{"EMAIL;:a@x", "EMAIL;Company:b@x"};
    QTest::newRow("both web addresses") << CardSetup([](TmsVCard& c) {
        c.ExplanatoryInfo.URL2 = "http://two";
        c.ExplanatoryInfo.URL1 = "http://one";
    }) << QByteArrayList{"URL:http://one", "URL:http://two"};
    // Escaping is for notes alone. The row "FN stops at semicolon" in readerFields_data shows how
    // the reader takes such a name.
    QTest::newRow("separators are not escaped")
        << CardSetup([](TmsVCard& c) { c.Identification.FormattedName = "a;b:c"; }) << QByteArrayList{"FN:a;b:c"};
    // The properties come in a fixed order that readers of the text may see, with the person's
    // note first and the web addresses last. A change in the order of the writer's parts shows up
    // here.
    QTest::newRow("every part in order") << CardSetup([](TmsVCard& c) { c = FilledCard(); })
                                         << QByteArrayList{
                                                "PersonNOTE:person 1",
                                                "  person 2",
                                                "FN:formatted",
                                                "N:family;given;additional;prefix;suffix",
                                                "ADR;POSTAL;HOME:po1;ext1;street1;city1;region1;code1;country1",
                                                "ADR;POSTAL;WORK:po2;ext2;street2;city2;region2;code2;country2",
                                                "TEL;PREF:phone1",
                                                "TEL;WORK:phone2",
                                                "TEL;HOME:phone3",
                                                "TEL;VOICE:phone4",
                                                "TEL;FAX:phone5",
                                                "EMAIL;INTERNET:one@example.org",
                                                "EMAIL;Company:two@example.org",
                                                "CompanyNOTE:company note",
                                                "ORG:company;unit",
                                                "TITLE:title",
                                                "ROLE:role",
                                                "NOTE:comment 1",
                                                "  ",
                                                "  comment 3",
                                                "URL:http://one.example.org",
                                                "URL:http://two.example.org"};
}

void TestCardText::writerLines()
{
    QFETCH(CardSetup, setup);
    QFETCH(QByteArrayList, lines);
    TmsVCard card;
    setup(card);
    // The line already in the list checks that SaveToStrings appends. Callers that reuse a list
    // have to clear it themselves.
    QByteArrayList written{"kept"};
    card.SaveToStrings(written);
    const QByteArrayList expected =
        QByteArrayList{"kept", "QuorinVelmora", "BEGIN:ORBINE", "VERSION:1.5"} + lines + QByteArrayList{"END:ORBINE"};
    QCOMPARE(written, expected);
}

void TestCardText::writesExampleByteForByte()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.txt"));
    WriteAll(path, QByteArray(1000, 'x')); // an existing longer file is replaced, not overwritten
    ExampleCard().SaveToFile(path);
    QCOMPARE(ReadAll(path), ReadAll(ExampleText));
}

// The writer neither rewinds nor truncates the stream, so a card can follow other data. The last
// line ends in CR LF like the rest.
void TestCardText::saveToStreamWritesAtCurrentPosition()
{
    QByteArray bytes("head|");
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadWrite));
    buffer.seek(bytes.size());
    TmsVCard().SaveToStream(buffer);
    QCOMPARE(bytes, QByteArray("head|QuorinVelmora\r\nBEGIN:ORBINE\r\nVERSION:1.5\r\nEND:ORBINE\r\n"));
}

void TestCardText::saveToFileErrors()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    // A relative path is reported in full.
    const QString missing = ErrorOf([] { TmsVCard().SaveToFile(QStringLiteral("nowhere/card.obn")); });
    // A folder in place of the file. Only the beginning of this message is fixed; the checks below
    // ask that some reason follows, whatever its wording.
    const QString directory = ErrorOf([] { TmsVCard().SaveToFile(QStringLiteral("sub")); });
    // The current folder belongs to the whole process. It is put back before the checks, because a
    // failing one returns at once and would leave the later tests in a folder that QTemporaryDir
    // has deleted.
    QDir::setCurrent(previous);
    QCOMPARE(missing, QStringLiteral(
                          "Cannot create file \"%1/nowhere/card.obn\". 文件或文件夹不存在（No such file or directory）")
                          .arg(QDir(dir.path()).canonicalPath()));
    QVERIFY2(directory.startsWith(QStringLiteral("Cannot create file \"%1/sub\". ").arg(dir.path())),
             qPrintable(directory));
    QVERIFY(directory.size() > QStringLiteral("Cannot create file \"%1/sub\". ").arg(dir.path()).size());
}

void TestCardText::saveToFileKeepsOldFileOnFailedWrite()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.obn"));
    WriteAll(path, "old card\r\n");
    TmsVCard big = ExampleCard();
    // One note line of 64 KiB takes the text far past the 4096 bytes allowed below, so the write
    // breaks off partway.
    big.ExplanatoryInfo.Comment = {QByteArray(64 * 1024, 'n')};
    QString error;
    {
        // The limit lasts for this block alone, so it no longer applies when the results are read
        // and in the tests that follow.
        const FileSizeLimit limit(4096);
        error = ErrorOf([&] { big.SaveToFile(path); });
    }
    // A short write must not pass for success: the reason is the system's.
    QCOMPARE(error, QStringLiteral("Cannot create file \"%1\". 文件超出了允许的大小（File too large）").arg(path));
    // The old card survives to the byte, and the folder holds no other file, so a failed save
    // leaves nothing half-written beside it either.
    QCOMPARE(ReadAll(path), QByteArray("old card\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("card.obn")});
}

// One row is one call of Execute: "lines" and "name" go in, "buffer" is the property found with
// its continuations joined, and "left" is what remains of the list once the property has been
// taken out.
void TestCardText::parserSplits_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QByteArrayList>("params");
    QTest::addColumn<QByteArrayList>("values");
    QTest::addColumn<QByteArrayList>("left");

    // The property is found in the middle of the list and removed, and its neighbours stay in
    // order. The first parameter is the property's own name, and empty components keep their
    // places among the values.
    QTest::newRow("address") << QByteArrayList{"X:1", "ADR;HOME:;" + gbk("中山路1号") + ";;a;b;c;d", "Y:2"}
                             << QByteArray("ADR") << "ADR;HOME:;" + gbk("中山路1号") + ";;a;b;c;d"
                             << QByteArrayList{"ADR", "HOME"}
                             << QByteArrayList{"", gbk("中山路1号"), "", "a", "b", "c", "d"}
                             << QByteArrayList{"X:1", "Y:2"};
    // A colon at the end of the requested name makes no difference to the match.
    QTest::newRow("empty e-mail word") << QByteArrayList{"EMAIL;:a@x"} << QByteArray("EMAIL:")
                                       << QByteArray("EMAIL;:a@x") << QByteArrayList{"EMAIL", ""}
                                       << QByteArrayList{"a@x"} << QByteArrayList();
    // The name matches in any case. The indented lines that follow are trimmed and joined with one
    // space each, the blank one adding nothing. "  d" stays because it continues TEL, not NOTE.
    QTest::newRow("continuations joined, blank ones dropped")
        << QByteArrayList{"NOTE: a ", "  ", "\tb\t", "  c", "TEL:1", "  d"} << QByteArray("note")
        << QByteArray("NOTE: a b c") << QByteArrayList{"NOTE"} << QByteArrayList{" a b c"}
        << QByteArrayList{"TEL:1", "  d"};
    // Later colons belong to the value; otherwise a web address would be cut after "http".
    QTest::newRow("only first colon divides")
        << QByteArrayList{"URL:http://x:80/"} << QByteArray("URL") << QByteArray("URL:http://x:80/")
        << QByteArrayList{"URL"} << QByteArrayList{"http://x:80/"} << QByteArrayList();
    // The line is taken out and shown in the buffer although it yields no parameters or values. A
    // caller asking again therefore moves on to TEL:2 and does not meet the same line forever.
    QTest::newRow("no colon consumes the line")
        << QByteArrayList{"TEL;CELL", "TEL:2"} << QByteArray("TEL") << QByteArray("TEL;CELL") << QByteArrayList()
        << QByteArrayList() << QByteArrayList{"TEL:2"};
    // The name has to be followed by a colon or a semicolon: NOTE and NICKNAME only begin with N,
    // and the bare "N" has neither sign after it.
    QTest::newRow("prefix of a longer name")
        << QByteArrayList{"NOTE:x", "NICKNAME:y", "N", "N:a"} << QByteArray("N") << QByteArray("N:a")
        << QByteArrayList{"N"} << QByteArrayList{"a"} << QByteArrayList{"NOTE:x", "NICKNAME:y", "N"};
    // A leading blank marks a continuation, so such a line never starts a property.
    QTest::newRow("indented line is no property") << QByteArrayList{" FN:x"} << QByteArray("FN") << QByteArray()
                                                  << QByteArrayList() << QByteArrayList() << QByteArrayList{" FN:x"};
    QTest::newRow("not found") << QByteArrayList() << QByteArray("FN") << QByteArray() << QByteArrayList()
                               << QByteArrayList() << QByteArrayList();
    // An empty value gives one empty string, while a property that was not found gives no values
    // at all.
    QTest::newRow("empty value") << QByteArrayList{"FN:"} << QByteArray("FN") << QByteArray("FN:")
                                 << QByteArrayList{"FN"} << QByteArrayList{""} << QByteArrayList();
}

void TestCardText::parserSplits()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, name);
    TmsPropertyParser parser;
    // The parser works on the caller's list through this pointer, and Execute removes lines from
    // it. The list has to outlive the parser's use of it.
    parser.Lines = &lines;
    parser.PropertyName = name;
    // Left over from an imagined earlier call: Execute must replace these even when it finds
    // nothing, as on the row "not found".
    parser.Params = {"stale"};
    parser.Values = {"stale"};
    parser.Execute();
    QTEST(parser.Buffer, "buffer");
    QTEST(parser.Params, "params");
    QTEST(parser.Values, "values");
    QTEST(lines, "left");
}

// The list is replaced, not added to, and always has one element more than the text has
// semicolons: the empty text gives 1, and the four semicolons of the second text give 5.
void TestCardText::splitText()
{
    QByteArrayList list{"stale"};
    TmsPropertyParser::SplitText(QByteArray(), list);
    QCOMPARE(list, QByteArrayList{""});
    TmsPropertyParser::SplitText(";a;;" + gbk("中") + ";", list);
    QCOMPARE(list, (QByteArrayList{"", "a", "", gbk("中"), ""}));
}

void TestCardText::readerFields_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<CardSetup>("expected");

    // An empty text is no error; it gives an empty card. The rows below show that the BEGIN and
    // VERSION lines are not required either.
    QTest::newRow("empty text") << QByteArray() << CardSetup([](TmsVCard&) {});
    QTest::newRow("bare FN line") << "FN:" + gbk("王小明")
                                  << CardSetup([](TmsVCard& c) { c.Identification.FormattedName = gbk("王小明"); });
    // Names and parameters match in any case. HOME with VOICE is the home telephone, so the number
    // goes to Phone2 although it is the first TEL line.
    QTest::newRow("small letters") << QByteArray("fn:Wang\r\ntel;home;voice:123\r\n") << CardSetup([](TmsVCard& c) {
        c.Identification.FormattedName = "Wang";
        c.TelecomInfo.Phone2.Number = "123";
        c.TelecomInfo.Phone2.Attributes.set(mstHome).set(mstVoice);
    });
    // Lines are found by name, so their order in the text does not matter.
    QTest::newRow("missing properties stay empty")
        << QByteArray("TITLE:t\r\nFN:f\r\nURL:u\r\n") << CardSetup([](TmsVCard& c) {
               c.BusinessInfo.Title = "t";
               c.Identification.FormattedName = "f";
               c.ExplanatoryInfo.URL1 = "u";
           });
    // Here each continuation stays a line of its own, while the parser's buffer joins them. The
    // indent removed is two blanks or a tab, and a line of two blanks is an empty line of the
    // note.
    QTest::newRow("note continuation lines are lines")
        << QByteArray("NOTE:a\r\n  \r\n  c\r\n\tt\r\n") << CardSetup([](TmsVCard& c) {
               c.ExplanatoryInfo.Comment = {"a", "", "c", "t"};
           });
    // With ESCAPED, "\;" is a semicolon and "\\" a backslash, while a bare semicolon still divides
    // lines. The last line shows that a backslash before any other character is kept as it is.
    QTest::newRow("escaped note") << QByteArray("NOTE;ESCAPED:a\\;b;c\\\\\r\n  \\d\r\n") << CardSetup([](TmsVCard& c) {
        c.ExplanatoryInfo.Comment = {"a;b", "c\\", "\\d"};
    });
    // Without the ESCAPED parameter a semicolon divides the note into lines.
    QTest::newRow("note with semicolon") << QByteArray("PersonNOTE:a;b\r\n") << CardSetup([](TmsVCard& c) {
        c.Identification.PersonComment = {"a", "b"};
    });
    QTest::newRow("FN stops at semicolon")
        << QByteArray("FN:a;b\r\n") << CardSetup([](TmsVCard& c) { c.Identification.FormattedName = "a"; });
    QTest::newRow("trailing spaces dropped, colon kept")
        << QByteArray("ROLE:boss   \r\nURL:http://x:8080/\t\r\n") << CardSetup([](TmsVCard& c) {
               c.BusinessInfo.Role = "boss";
               c.ExplanatoryInfo.URL1 = "http://x:8080/";
           });
    // "company" is recognised in small letters. Both slots are taken after two lines, so the third
    // address is dropped.
    QTest::newRow("e-mail types") << QByteArray("EMAIL;HOME:h\r\nEMAIL;company:c\r\nEMAIL;:d\r\n")
                                  << CardSetup([](TmsVCard& c) {
                                         c.TelecomInfo.Email1.EmailType = mseHome;
                                         c.TelecomInfo.Email1.Address = "h";
                                         c.TelecomInfo.Email2.EmailType = mseCompany;
                                         c.TelecomInfo.Email2.Address = "c";
                                     });
    // Both lines end up as mseHome whichever word comes first, because the types are tried in the
    // order of the enumeration and the last match stays.
    QTest::newRow("last e-mail type in declaration order wins")
        << QByteArray("EMAIL;INTERNET;HOME:a\r\nEMAIL;HOME;INTERNET:b\r\n") << CardSetup([](TmsVCard& c) {
               c.TelecomInfo.Email1.EmailType = mseHome;
               c.TelecomInfo.Email1.Address = "a";
               c.TelecomInfo.Email2.EmailType = mseHome;
               c.TelecomInfo.Email2.Address = "b";
           });
    // The line without a colon gives no number but still uses up Phone1, so "2" goes to Phone2.
    QTest::newRow("TEL without colon takes a slot")
        << QByteArray("TEL;CELL\r\nTEL:2\r\n") << CardSetup([](TmsVCard& c) { c.TelecomInfo.Phone2.Number = "2"; });
    QTest::newRow("NICKNAME is not N") << QByteArray("NICKNAME:x\r\nN:a;b\r\n") << CardSetup([](TmsVCard& c) {
        c.Identification.Name.FamilyName = "a";
        c.Identification.Name.GivenName = "b";
    });
    // A parameter counts only when it matches as a whole, so TYPE=HOME and HOMES set nothing. Work
    // does match and takes the address to Address2, where "s" is the third component, the street.
    QTest::newRow("whole parameters only")
        << QByteArray("TEL;TYPE=HOME:1\r\nADR;HOMES;Work:;;s\r\n") << CardSetup([](TmsVCard& c) {
               c.TelecomInfo.Phone1.Number = "1";
               c.DeliveryInfo.Address2.Attributes.set(msaWork);
               c.DeliveryInfo.Address2.Street = "s";
           });
    // Five phones, two web addresses and one name fit. What exceeds them is ignored without an
    // error, and the first values win over later ones. The lines end in a bare LF here.
    QTest::newRow("surplus lines ignored")
        << QByteArray("TEL:1\nTEL:2\nTEL:3\nTEL:4\nTEL:5\nTEL:6\nURL:a\nURL:b\nURL:c\nFN:x\nFN:y\n")
        << CardSetup([](TmsVCard& c) {
               c.TelecomInfo.Phone1.Number = "1";
               c.TelecomInfo.Phone2.Number = "2";
               c.TelecomInfo.Phone3.Number = "3";
               c.TelecomInfo.Phone4.Number = "4";
               c.TelecomInfo.Phone5.Number = "5";
               c.ExplanatoryInfo.URL1 = "a";
               c.ExplanatoryInfo.URL2 = "b";
               c.Identification.FormattedName = "x";
           });
    // The length is given because a QByteArray made from a plain literal would stop at the zero
    // byte, and the TITLE line that must be ignored would not be in the text at all.
    QTest::newRow("zero byte ends the text") << QByteArray("FN:a\0\r\nTITLE:b\r\n", 17)
                                             << CardSetup([](TmsVCard& c) { c.Identification.FormattedName = "a"; });
    // Components are taken by position: the third part of ORG has no field, and an N line with one
    // part leaves the others empty.
    QTest::newRow("extra components ignored, missing ones empty")
        << QByteArray("ORG:a;b;c\r\nN:x\r\n") << CardSetup([](TmsVCard& c) {
               c.BusinessInfo.Company.Name = "a";
               c.BusinessInfo.Company.AUnit = "b";
               c.Identification.Name.FamilyName = "x";
           });
}

void TestCardText::readerFields()
{
    QFETCH(QByteArray, text);
    QFETCH(CardSetup, expected);
    TmsVCard want;
    expected(want);
    QBuffer buffer(&text);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    buffer.seek(text.size()); // the reader starts from the beginning wherever the stream stands
    TmsVCard card;
    card.LoadFromStream(buffer);
    QVERIFY2(card == want, Dump(card).constData());
    QCOMPARE(card.DeliveryInfo.Address1.Attributes, want.DeliveryInfo.Address1.Attributes);
    QCOMPARE(card.TelecomInfo.Phone1.Attributes, want.TelecomInfo.Phone1.Attributes);
}

// Texts written before kinds and escapes keep reading as they did: positions fill in order, a ';'
// in a note divides lines, a backslash is a backslash.
void TestCardText::olderTextsReadAsBefore_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<CardSetup>("expected");
    QTest::newRow("phones without kinds fill in order")
        << QByteArray("TEL:a\r\nTEL:b\r\n") << CardSetup([](TmsVCard& c) {
               c.TelecomInfo.Phone1.Number = "a";
               c.TelecomInfo.Phone2.Number = "b";
           });
    // WORK, VOICE or FAX alone does not settle which of the five phones is meant. Such lines take
    // the first free slot but keep their kinds.
    QTest::newRow("kinds that name no slot fill in order")
        << QByteArray("TEL;WORK:a\r\nTEL;VOICE:b\r\nTEL;FAX:c\r\n") << CardSetup([](TmsVCard& c) {
               c.TelecomInfo.Phone1 = Phone({mstWork}, "a");
               c.TelecomInfo.Phone2 = Phone({mstVoice}, "b");
               c.TelecomInfo.Phone3 = Phone({mstFax}, "c");
           });
    // Both lines ask for the mobile slot. The first gets it, and the second goes to the next free
    // slot with its kind unchanged, so no number is lost.
    QTest::newRow("a taken slot sends the line on")
        << QByteArray("TEL;CELL:a\r\nTEL;CELL:b\r\n") << CardSetup([](TmsVCard& c) {
               c.TelecomInfo.Phone1 = Phone({mstCellular}, "a");
               c.TelecomInfo.Phone2 = Phone({mstCellular}, "b");
           });
    // The note is C:\x\;y. Without ESCAPED the backslash does not protect the semicolon, so the
    // note divides there and the backslash ends the first line.
    QTest::newRow("note with backslash, no parameter")
        << QByteArray("PersonNOTE:C:\\x\\;y\r\n") << CardSetup([](TmsVCard& c) {
               c.Identification.PersonComment = {"C:\\x\\", "y"};
           });
}

void TestCardText::olderTextsReadAsBefore()
{
    // The rows of this table have the same column names and types, so the body of readerFields
    // fetches them as its own.
    readerFields();
}

// Every field the editor fills comes back in its own slot, whichever others are empty.
void TestCardText::editorSlotsComeBack_data()
{
    QTest::addColumn<CardSetup>("setup");
    // Makes a row that fills one phone, chosen by a pointer to member, and leaves the other four
    // empty. That is the case where filling in order would move the number to Phone1.
    const auto phone = [](TmsPhoneRec TmsTelecomInfo::*slot) {
        return CardSetup([slot](TmsVCard& c) { (c.TelecomInfo.*slot).Number = "010-1"; });
    };
    QTest::newRow("mobile") << phone(&TmsTelecomInfo::Phone1);
    QTest::newRow("home telephone") << phone(&TmsTelecomInfo::Phone2);
    QTest::newRow("home fax") << phone(&TmsTelecomInfo::Phone3);
    QTest::newRow("business telephone") << phone(&TmsTelecomInfo::Phone4);
    QTest::newRow("business fax") << phone(&TmsTelecomInfo::Phone5);
    // Without kinds these two numbers would come back in Phone1 and Phone2, as the older texts do.
    QTest::newRow("business telephone and fax, company address") << CardSetup([](TmsVCard& c) {
        c.TelecomInfo.Phone4.Number = "4";
        c.TelecomInfo.Phone5.Number = "5";
        c.DeliveryInfo.Address2.ExtendedAddress = gbk("中山路1号");
    });
    QTest::newRow("home fax and business fax") << CardSetup([](TmsVCard& c) {
        c.TelecomInfo.Phone3.Number = "3";
        c.TelecomInfo.Phone5.Number = "5";
    });
    QTest::newRow("company e-mail alone") << CardSetup([](TmsVCard& c) { c.TelecomInfo.Email2.Address = "b@x"; });
    QTest::newRow("company web site alone") << CardSetup([](TmsVCard& c) { c.ExplanatoryInfo.URL2 = "http://b"; });
    QTest::newRow("everything") << CardSetup([](TmsVCard& c) {
        c.TelecomInfo.Phone1.Number = "1";
        c.TelecomInfo.Phone2.Number = "2";
        c.TelecomInfo.Phone3.Number = "3";
        c.TelecomInfo.Phone4.Number = "4";
        c.TelecomInfo.Phone5.Number = "5";
        c.TelecomInfo.Email1.Address = "a@x";
        c.TelecomInfo.Email2.Address = "b@x";
        c.DeliveryInfo.Address1.Locality = "a";
        c.DeliveryInfo.Address2.Locality = "b";
        c.ExplanatoryInfo.URL1 = "http://a";
        c.ExplanatoryInfo.URL2 = "http://b";
    });
}

void TestCardText::editorSlotsComeBack()
{
    QFETCH(CardSetup, setup);
    TmsVCard card;
    setup(card);
    // Has to come before saving: the kinds it sets are what leads each line back to its slot.
    SetEditorKinds(card);
    QByteArrayList lines;
    card.SaveToStrings(lines);
    TmsVCard back;
    back.LoadFromStrings(lines);
    // An address without strings writes no line, so its kind does not come back.
    TmsVCard want = card;
    // The wanted card differs from the saved one only in the kinds of records that had no strings.
    // The same holds for the e-mail and the phones below.
    for (TmsAddressRec* a : {&want.DeliveryInfo.Address1, &want.DeliveryInfo.Address2})
        if (ComposedAddress(*a).isEmpty())
            a->Attributes.reset();
    if (want.TelecomInfo.Email2.Address.isEmpty())
        want.TelecomInfo.Email2.EmailType = mseDefault;
    for (TmsPhoneRec* p : {&want.TelecomInfo.Phone1, &want.TelecomInfo.Phone2, &want.TelecomInfo.Phone3,
                           &want.TelecomInfo.Phone4, &want.TelecomInfo.Phone5})
        if (p->Number.isEmpty())
            p->Attributes.reset();
    QVERIFY2(back == want, Dump(back).constData());
}

// Notes come back line for line: empty lines anywhere, ';', ',' and '\\', blanks at the start of a
// later line, and GBK characters whose second byte is '\\' (0x5C).
void TestCardText::notesKeepTheirLines_data()
{
    QTest::addColumn<QByteArrayList>("note");
    // Only the NOTE lines. A semicolon anywhere in the note makes the writer mark it ESCAPED.
    // Escaping works byte by byte, so a GBK second byte 0x5C is doubled like any backslash, and
    // the reader halves it again.
    QTest::addColumn<QByteArrayList>("written"); // the note's lines in the card text
    QTest::newRow("two lines") << QByteArrayList{"a", "b"} << QByteArrayList{"NOTE:a", "  b"};
    // Six lines go in and six come out, the empty first and last ones included.
    QTest::newRow("empty lines") << QByteArrayList{"", "a", "", "", "b", ""}
                                 << QByteArrayList{"NOTE:", "  a", "  ", "  ", "  b", "  "};
    QTest::newRow("comma and colon") << QByteArrayList{"a,b:c"} << QByteArrayList{"NOTE:a,b:c"};
    QTest::newRow("semicolon") << QByteArrayList{gbk("甲;乙")} << QByteArrayList{"NOTE;ESCAPED:" + gbk("甲\\;乙")};
    // The first line, a\; becomes a\\\; because the backslash is doubled and the semicolon gets
    // one of its own. The last line has no semicolon, yet its two backslashes become four, since
    // the mark applies to the whole note.
    QTest::newRow("semicolon and backslashes")
        << QByteArrayList{"a\\;", ";", "\\\\"} << QByteArrayList{"NOTE;ESCAPED:a\\\\\\;", "  \\;", "  \\\\\\\\"};
    // A backslash needs no escaping while the note has no semicolon, because without the mark the
    // reader leaves it alone.
    QTest::newRow("backslash alone stays as it is") << QByteArrayList{"C:\\dir"} << QByteArrayList{"NOTE:C:\\dir"};
    // The reader removes only the writer's two blanks, so the three blanks of "   b" come back
    // from the five in the text.
    QTest::newRow("indented later line") << QByteArrayList{"a", "   b", "\tc"}
                                         << QByteArrayList{"NOTE:a", "     b", "  \tc"};
    // 表 is B1 ED; 丂 is 81 40; 乗 is 81 5C in GBK: its second byte is a backslash.
    QTest::newRow("GBK trail byte 0x5C") << QByteArrayList{QByteArray("\x81\x5C;\x81\x5C")}
                                         << QByteArrayList{QByteArray("NOTE;ESCAPED:\x81\\\\\\;\x81\\\\")};
}

void TestCardText::notesKeepTheirLines()
{
    QFETCH(QByteArrayList, note);
    QFETCH(QByteArrayList, written);
    TmsVCard card;
    card.ExplanatoryInfo.Comment = note;
    card.Identification.PersonComment = note;
    card.BusinessInfo.CompanyComment = note;
    QByteArrayList lines;
    // This part of the card writes its note and web addresses. The addresses are empty here, so
    // the note's lines are all there is to compare.
    card.ExplanatoryInfo.SaveToStrings(lines);
    QCOMPARE(lines, written);
    // SaveToStrings appends, so without this the first NOTE would stand before the card's own
    // lines.
    lines.clear();
    card.SaveToStrings(lines);
    TmsVCard back;
    back.LoadFromStrings(lines);
    QCOMPARE(back.ExplanatoryInfo.Comment, note);
    QCOMPARE(back.Identification.PersonComment, note);
    QCOMPARE(back.BusinessInfo.CompanyComment, note);
}

void TestCardText::readsExample_data()
{
    QTest::addColumn<QByteArray>("ending");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CR") << QByteArray("\r");
    // Not a line end but a word the test looks for: it then mixes CR LF and LF within one text.
    QTest::newRow("mixed") << QByteArray("mixed");
}

void TestCardText::readsExample()
{
    QFETCH(QByteArray, ending);
    QByteArray text = ReadAll(ExampleText);
    if (ending == "mixed") {
        // Every second CR LF loses its CR: the first line keeps both characters, the second ends
        // in LF alone, and so on. Searching on from at + 1 works whether or not a byte was
        // removed.
        for (qsizetype at = text.indexOf("\r\n"), n = 0; at >= 0; at = text.indexOf("\r\n", at + 1), ++n) {
            if (n % 2 == 1)
                text.remove(at, 1);
        }
    } else {
        text.replace("\r\n", ending);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.txt"));
    WriteAll(path, text);

    TmsVCard card;
    card.LoadFromFile(path);
    // The card comes back whole, but for an address without strings, which writes no line.
    TmsVCard want = ExampleCard();
    want.DeliveryInfo.Address2.Attributes.reset();
    QVERIFY2(card == want, Dump(card).constData());
}

void TestCardText::readReplacesWholeCard()
{
    // Starts from a full card, so that any field the one-line text does not mention would show if
    // it were kept.
    TmsVCard card = FilledCard();
    QByteArrayList lines{"FN:only"};
    card.LoadFromStrings(lines);
    TmsVCard want;
    want.Identification.FormattedName = "only";
    QVERIFY2(card == want, Dump(card).constData());
    // Loading uses up the caller's list. A caller that still needs the lines must pass a copy.
    QVERIFY(lines.isEmpty());
}

// A record whose kind names no slot moves up to the first free one; kinds keep theirs.
void TestCardText::roundTripKeepsSlotsOfKinds()
{
    TmsVCard card;
    card.TelecomInfo.Phone2.Number = "2";
    card.TelecomInfo.Phone2.Attributes.set(mstFax);
    card.DeliveryInfo.Address2.Attributes.set(msaWork);
    card.DeliveryInfo.Address2.Locality = "city";
    card.TelecomInfo.Email2.Address = "e@x";
    card.TelecomInfo.Email2.EmailType = mseCompany;
    QByteArrayList lines;
    card.SaveToStrings(lines);

    TmsVCard back;
    back.LoadFromStrings(lines);
    TmsVCard want = card;
    // FAX alone names no slot, so the second phone comes back as the first. WORK and Company do
    // name theirs, and that address and e-mail stay second.
    want.TelecomInfo.Phone1 = card.TelecomInfo.Phone2;
    want.TelecomInfo.Phone2.Clear();
    QVERIFY2(back == want, Dump(back).constData());

    // A card of every field comes back whole.
    TmsVCard full = FilledCard();
    // Cleared before reuse because SaveToStrings appends. "back" needs no such care, since loading
    // replaces the whole card.
    lines.clear();
    full.SaveToStrings(lines);
    back.LoadFromStrings(lines);
    QVERIFY2(back == full, Dump(back).constData());
}

// Notes have no length limit in the record, so the reader takes them whole however long.
void TestCardText::readsLongNoteWhole()
{
    TmsVCard card;
    QByteArrayList note;
    // 200 lines of 100 characters, 20,000 in all. The letter changes from line to line, so a lost
    // or exchanged line shows in the comparison.
    for (int i = 0; i < 200; ++i)
        note.append(QByteArray(100, char('a' + i % 26)));
    card.ExplanatoryInfo.Comment = note;
    // One unbroken line of 10,000 characters, to catch a limit on the length of a line and not
    // only on the whole. The web address is written after the note, so it also shows that reading
    // goes on correctly past it.
    card.Identification.FormattedName = QByteArray(10000, 'f');
    card.ExplanatoryInfo.URL1 = "u";
    QByteArrayList lines;
    card.SaveToStrings(lines);

    TmsVCard back;
    back.LoadFromStrings(lines);
    QCOMPARE(back.ExplanatoryInfo.Comment, note);
    QCOMPARE(back.Identification.FormattedName, card.Identification.FormattedName);
    QCOMPARE(back.ExplanatoryInfo.URL1, QByteArray("u"));
}

void TestCardText::loadFromFileMissing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("absent.obn"));
    TmsVCard card = FilledCard();
    QCOMPARE(ErrorOf([&] { card.LoadFromFile(path); }),
             QStringLiteral("Cannot open file \"%1\". 文件或文件夹不存在（No such file or directory）").arg(path));
    // The file is opened before the card is touched, so a failed load leaves the card as it was.
    QVERIFY(card == FilledCard());
}

// Nothing here draws, so a core application is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestCardText)
#include "tst_cardtext.moc"
