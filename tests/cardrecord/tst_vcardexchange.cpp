// Standard vCards: foreign ones as phones, Apple, Outlook and RFC 6350 write them, read into the
// card; the card written in every version and read back; every export read by an independent
// parser (Debian's python3-vobject).
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcardexchange.h"
#include "tests/support/gbktext.h"
#include "tests/support/pythonreader.h"

#include <QTest>

namespace {

// The fields the editor shows, as text, for comparing cards.
QMap<QString, QString> shown(const TmsVCard& c)
{
    // The card holds GBK bytes; decoding them lets a failed comparison show readable text.
    const auto t = [](const QByteArray& bytes) { return Gbk::toUnicode(bytes); };
    // The lines of a note are joined by a bar, so 热爱旅游 and Likes music read 热爱旅游|Likes music, and
    // a line lost or split shows.
    const auto lines = [](const QByteArrayList& list) {
        QStringList out;
        for (const QByteArray& line : list)
            out << Gbk::toUnicode(line);
        return out.join(u'|');
    };
    const TmsAddressRec& h = c.DeliveryInfo.Address1;
    const TmsAddressRec& w = c.DeliveryInfo.Address2;
    const TmsTelecomInfo& tel = c.TelecomInfo;
    // The keys are those the foreign cards' rows name. An address is always five parts in the
    // order street line, locality, region, postcode, country, with an empty part keeping its
    // place: 人民路|北京||100000|中国 has no region.
    return {{"family", t(c.Identification.Name.FamilyName)},
            {"given", t(c.Identification.Name.GivenName)},
            {"honorific", t(c.Identification.Name.AdditionalNames)},
            {"prefix", t(c.Identification.Name.Prefix)},
            {"suffix", t(c.Identification.Name.Suffix)},
            {"fn", t(c.Identification.FormattedName)},
            {"personNote", lines(c.Identification.PersonComment)},
            {"home",
             QStringList{t(h.ExtendedAddress), t(h.Locality), t(h.Region), t(h.PostalCode), t(h.Country)}.join(u'|')},
            {"work",
             QStringList{t(w.ExtendedAddress), t(w.Locality), t(w.Region), t(w.PostalCode), t(w.Country)}.join(u'|')},
            {"cell", t(tel.Phone1.Number)},
            {"homePhone", t(tel.Phone2.Number)},
            {"homeFax", t(tel.Phone3.Number)},
            {"workPhone", t(tel.Phone4.Number)},
            {"workFax", t(tel.Phone5.Number)},
            {"email", t(tel.Email1.Address)},
            {"workEmail", t(tel.Email2.Address)},
            {"company", t(c.BusinessInfo.Company.Name)},
            {"dept", t(c.BusinessInfo.Company.AUnit)},
            {"title", t(c.BusinessInfo.Title)},
            {"companyNote", lines(c.BusinessInfo.CompanyComment)},
            {"url", t(c.ExplanatoryInfo.URL1)},
            {"workUrl", t(c.ExplanatoryInfo.URL2)},
            {"experience", lines(c.ExplanatoryInfo.Comment)}};
}

// Phones, addresses, e-mails and notes all differ from one another, so a value that comes back in
// the wrong field shows up in the comparison.
TmsVCard chineseCard()
{
    TmsVCard c;
    c.Identification.Name.FamilyName = gbk("刘");
    c.Identification.Name.GivenName = gbk("䶮");
    c.Identification.Name.AdditionalNames = gbk("先生");
    // Holds what a vCard has to escape, a comma, a semicolon and a backslash, along with quotation
    // marks and an emoji that takes four bytes in both UTF-8 and GB18030.
    c.Identification.FormattedName = gbk("刘䶮😀, \"王\"; a\\b");
    c.Identification.PersonComment = {gbk("热爱旅游"), "Likes music"};
    c.DeliveryInfo.Address1.ExtendedAddress = gbk("中山路1号");
    c.DeliveryInfo.Address1.Locality = gbk("广州");
    c.DeliveryInfo.Address1.Country = gbk("中国");
    // Over 75 bytes in UTF-8, so the writer has to fold the line among three-byte characters and
    // the reader has to join them again.
    c.DeliveryInfo.Address2.ExtendedAddress = gbk("科技园南区一栋，很长很长很长很长很长很长很长很长很长的地址");
    c.DeliveryInfo.Address2.PostalCode = "518000";
    c.TelecomInfo.Phone1.Number = "138-000-000";
    c.TelecomInfo.Phone2.Number = "020-1";
    c.TelecomInfo.Phone3.Number = "020-2";
    c.TelecomInfo.Phone4.Number = "010-3";
    c.TelecomInfo.Phone5.Number = "010-4";
    c.TelecomInfo.Email1.Address = "liu@velmora.test";
    c.TelecomInfo.Email2.Address = "liu@kunzhe.example";
    c.BusinessInfo.Company.Name = gbk("堃喆科技");
    c.BusinessInfo.Company.AUnit = gbk("研发部");
    c.BusinessInfo.Title = gbk("经理");
    c.BusinessInfo.CompanyComment = {gbk("公司简介第一行"), gbk("第二行")};
    c.ExplanatoryInfo.URL1 = "http://liu.example";
    c.ExplanatoryInfo.URL2 = "http://kunzhe.example";
    // With this all three notes are filled, personal, company and experience, and each must return
    // to its own field with its lines intact.
    c.ExplanatoryInfo.Comment = {gbk("十年销售经验")};
    return c;
}

// What vobject makes of the bytes: FN, then every TEL, one per line; "<python failed: ...>" when it fails.
QString readByVobject(const QByteArray& vcard)
{
    // UTF-8 is tried first because its strict decoder rejects GB18030 Chinese text, whereas
    // GB18030 could accept UTF-8 bytes and yield wrong characters. A card without TEL prints the
    // name alone.
    return QString::fromUtf8(RunPython(QStringLiteral("import sys, vobject\n"
                                                      "data = sys.stdin.buffer.read()\n"
                                                      "try:\n"
                                                      "    text = data.decode('utf-8')\n"
                                                      "except UnicodeDecodeError:\n"
                                                      "    text = data.decode('gb18030')\n"
                                                      "c = vobject.readOne(text)\n"
                                                      "print(c.fn.value)\n"
                                                      "for t in c.contents.get('tel', []): print(t.value)\n"),
                                       vcard))
        .trimmed();
}

} // namespace

// The tests read foreign cards, refuse damaged ones, split a file of several, and last write cards
// and read them back both here and with vobject. No test depends on another.
class TestVCardExchange : public QObject {
    Q_OBJECT
private slots:
    void foreignCards_data();
    void foreignCards();
    void malformed_data();
    void malformed();
    void severalCards();
    void roundTrip_data();
    void roundTrip();
};

void TestVCardExchange::foreignCards_data()
{
    QTest::addColumn<QByteArray>("vcard");
    // Only the fields a row names are compared, so whatever else the card holds goes unchecked.
    QTest::addColumn<QStringList>("expected"); // key=value of shown()
    // The types stand bare, as 2.1 allows: HOME with VOICE is the home phone, WORK with FAX the
    // work fax. In FN the = at the line's end is a soft break and must vanish, joining 王小 and 明.
    QTest::newRow("phone 2.1, quoted-printable UTF-8 with soft breaks")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\n"
                      "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E7=8E=8B;=E5=B0=8F=E6=98=8E;;;\r\n"
                      "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E7=8E=8B=E5=B0=8F=\r\n=E6=98=8E\r\n"
                      "TEL;CELL:138-000-000\r\nTEL;HOME;VOICE:020-1\r\nTEL;WORK;FAX:010-4\r\n"
                      "EMAIL;INTERNET:wang@a.org\r\nEND:VCARD\r\n")
        << QStringList{"family=王",       "given=小明",    "fn=王小明",       "cell=138-000-000",
                       "homePhone=020-1", "workFax=010-4", "email=wang@a.org"};
    // The byte order mark comes before BEGIN and must not spoil it, and the lines end in LF alone.
    // Prefixes such as item1. are not part of the property name. Types come both as repeated
    // parameters and as one quoted list, "work,fax", and the escaped colon in the URL is restored.
    QTest::newRow("Apple 3.0, groups and type lists")
        << QByteArray(
               "\xEF\xBB\xBF"
               "BEGIN:VCARD\nVERSION:3.0\nPRODID:-//Apple Inc.//iOS 17//EN\nN:Li;Si;;;\nFN:Li Si\n"
               "ORG:\xE5\x85\xAC\xE5\x8F\xB8;\xE9\x83\xA8\xE9\x97\xA8\nitem1.EMAIL;type=INTERNET;type=pref:li@b.org\n"
               "item1.X-ABLabel:_$!<Other>!$_\nTEL;type=CELL;type=VOICE;type=pref:139\n"
               "TEL;type=WORK;type=VOICE:010-3\nTEL;TYPE=\"work,fax\":010-4\n"
               "item2.ADR;type=WORK;type=pref:;;\xE4\xB8\xAD\xE5\xB1\xB1\xE8\xB7\xAF"
               "1\xE5\x8F\xB7;Guangzhou;GD;510000;"
               "CN\n"
               "item3.URL;type=WORK:http\\://b.org\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ==\n"
               "REV:2026-12-16T00:00:00Z\nEND:VCARD\n")
        << QStringList{"family=Li",           "given=Si",       "company=公司",
                       "dept=部门",           "email=li@b.org", "cell=139",
                       "workPhone=010-3",     "workFax=010-4",  "work=中山路1号|Guangzhou|GD|510000|CN",
                       "workUrl=http://b.org"};
    // 先生 stands in the fourth part of N, the prefix, yet is expected as the honorific. The 4.0 row
    // below, which also has a middle name and a suffix, keeps all of these apart.
    QTest::newRow("Outlook 2.1, CHARSET=gb2312 raw bytes")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=gb2312:" + gbk("赵;六") + ";;" + gbk("先生") +
                      "\r\nFN;CHARSET=gb2312:" + gbk("赵六") + "\r\nTITLE;CHARSET=gb2312:" + gbk("经理") +
                      "\r\nADR;HOME;CHARSET=gb2312:;;" + gbk("人民路") + ";" + gbk("北京") + ";;100000;" + gbk("中国") +
                      "\r\nEND:VCARD\r\n")
        << QStringList{"family=赵", "given=六",   "honorific=先生",
                       "fn=赵六",   "title=经理", "home=人民路|北京||100000|中国"};
    // The tel: scheme is dropped from the numbers. In NOTE the escaped comma and semicolon become
    // plain characters, \n starts a second line, shown as the bar, and the doubled backslash
    // becomes one.
    QTest::newRow("RFC 6350 4.0")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Mr. John Q. Public\\, Esq.\r\n"
                      "N:Public;John;Quinlan;Mr.;Esq.\r\nTEL;VALUE=uri;TYPE=\"voice,home\":tel:+1-555-555-5555\r\n"
                      "TEL;VALUE=uri;TYPE=cell:tel:+1-555-555-0000\r\nEMAIL;TYPE=work:jqpublic@xyz.example.com\r\n"
                      "NOTE:one\\, two\\; three\\nfour\\\\five\r\nEND:VCARD\r\n")
        << QStringList{"fn=Mr. John Q. Public, Esq.",
                       "family=Public",
                       "given=John",
                       "honorific=Quinlan",
                       "prefix=Mr.",
                       "suffix=Esq.",
                       "homePhone=+1-555-555-5555",
                       "cell=+1-555-555-0000",
                       "workEmail=jqpublic@xyz.example.com",
                       "personNote=one, two; three|four\\five"};
    // Folded in the middle of a three-byte character, with a TAB.
    QTest::newRow("folded inside a character")
        << QByteArray(
               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xE7\x8E\r\n\t\x8B\xE5\xB0\x8F\r\n \xE6\x98\x8E\r\nEND:VCARD\r\n")
        << QStringList{"fn=王小明"};
    // One of the bytes here, 0x70, is also an ASCII letter, so the value has to be decoded in the
    // charset it names and not byte by byte.
    QTest::newRow("Big5")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=BIG5:\xA4\xFD\xA4\x70\xA9\xFA\r\nEND:VCARD\r\n")
        << QStringList{"fn=王小明"};
}

void TestVCardExchange::foreignCards()
{
    QFETCH(QByteArray, vcard);
    QFETCH(QStringList, expected);
    const QList<TmsVCard> cards = VCard::Read(vcard);
    QCOMPARE(cards.size(), 1);
    const QMap<QString, QString> fields = shown(cards.first());
    for (const QString& pair : expected) {
        // The key ends at the first = and the value is all that follows, so a value may itself
        // contain =. An unknown key yields an empty text, which fails against any value that is
        // not empty.
        const QString key = pair.section(u'=', 0, 0);
        QCOMPARE(fields.value(key), pair.section(u'=', 1));
    }
}

void TestVCardExchange::malformed_data()
{
    QTest::addColumn<QByteArray>("vcard");
    QTest::addColumn<QString>("error");
    // Lines are counted from 1, and the error names the line that lacks the colon, here the third.
    QTest::newRow("no colon") << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN Li\r\nEND:VCARD\r\n")
                              << QStringLiteral("vCard 第 3 行有误：缺少“名称:值”中的冒号");
    // A card left open is reported at the line of its BEGIN, not at the end of the file.
    QTest::newRow("no end") << QByteArray("BEGIN:VCARD\r\nFN:Li\r\n")
                            << QStringLiteral("vCard 第 1 行有误：这张 vCard 没有 END:VCARD");
    QTest::newRow("text before") << QByteArray("hello\r\n")
                                 << QStringLiteral("vCard 第 1 行有误：缺少“名称:值”中的冒号");
    // Two places are named: the second BEGIN as the error, and the line where the card still open
    // began.
    QTest::newRow("nested") << QByteArray("BEGIN:VCARD\r\nBEGIN:VCARD\r\n")
                            << QStringLiteral("vCard 第 2 行有误：上一张 vCard（第 1 行）还没有 END:VCARD");
    // With no card there is no line to point to, so the message has no number. An empty input is
    // an error, not an empty list.
    QTest::newRow("empty") << QByteArray() << QStringLiteral("文件里没有 vCard（BEGIN:VCARD … END:VCARD）");
}

void TestVCardExchange::malformed()
{
    QFETCH(QByteArray, vcard);
    QFETCH(QString, error);
    try {
        VCard::Read(vcard);
        // Reached only when nothing was thrown. The whole message is compared below, so a change
        // of wording has to be made in the table too.
        QFAIL("read");
    } catch (const VelmoraError& e) {
        QCOMPARE(e.text(), error);
    }
}

void TestVCardExchange::severalCards()
{
    // The two are joined with nothing between them, so Write must end its output with a line
    // break. The second card is empty and must still count as one.
    const QByteArray two = VCard::Write(chineseCard()) + VCard::Write(TmsVCard());
    const QList<TmsVCard> cards = VCard::Read(two);
    QCOMPARE(cards.size(), 2);
    QCOMPARE(shown(cards.first()), shown(chineseCard()));
}

// Velmora -> vCard -> Velmora keeps every field the editor shows, in every version and charset,
// and vobject reads every export.
void TestVCardExchange::roundTrip_data()
{
    // Both enums travel as integers and are cast back in roundTrip.
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("charset");
    QTest::newRow("3.0") << int(VCard::Version::V30) << int(VCard::Charset::Utf8);
    QTest::newRow("4.0") << int(VCard::Version::V40) << int(VCard::Charset::Utf8);
    QTest::newRow("2.1") << int(VCard::Version::V21) << int(VCard::Charset::Utf8);
    QTest::newRow("3.0, gb18030") << int(VCard::Version::V30) << int(VCard::Charset::Gb18030);
    // There is no 4.0 row in GB18030, as RFC 6350 allows only UTF-8.
    QTest::newRow("2.1, gb18030") << int(VCard::Version::V21) << int(VCard::Charset::Gb18030);
}

void TestVCardExchange::roundTrip()
{
    QFETCH(int, version);
    QFETCH(int, charset);
    VCard::WriteOptions options;
    options.version = VCard::Version(version);
    options.charset = VCard::Charset(charset);
    // One text serves both readers: VCard::Read must give back each field shown, and vobject must
    // agree on the name and the mobile number. A mistake made alike in writing and reading would
    // pass the first and be caught by the second.
    const QByteArray vcard = VCard::Write(chineseCard(), options);
    // Splitting at LF leaves the CR on each line, hence 76 for the limit of 75 bytes. Lines of
    // version 2.1 are not held to it.
    for (const QByteArray& line : vcard.split('\n'))
        QVERIFY2(options.version == VCard::Version::V21 || line.size() <= 76, line.constData()); // 75 and CR
    const QList<TmsVCard> back = VCard::Read(vcard);
    QCOMPARE(back.size(), 1);
    QCOMPARE(shown(back.first()), shown(chineseCard()));
    const QString parsed = readByVobject(vcard);
    // The script prints FN first, so the text must start with it, its escapes undone. The line
    // break at the end makes sure that nothing follows the name.
    QVERIFY2(parsed.startsWith(QStringLiteral("刘䶮😀, \"王\"; a\\b\n")), qPrintable(parsed));
    QVERIFY2(parsed.contains(QStringLiteral("138-000-000")), qPrintable(parsed));
}

// Nothing here draws, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestVCardExchange)
#include "tst_vcardexchange.moc"
