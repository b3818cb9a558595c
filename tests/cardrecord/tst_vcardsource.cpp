// vCards written back from the source they came from: contacts as Android, Apple, Outlook and
// RFC 6350 write them read, written back and compared property by property by python3-vobject
// (tests/cardrecord/vcard_same.py); an edit wins and keeps the rest; N and NOTE as Velmora writes
// them; a source of many megabytes.
#include "cardrecord/gbk.h"
#include "cardrecord/vcardexchange.h"
#include "tests/support/gbktext.h"
#include "tests/support/pythonreader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

namespace {

QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(VELMORA_TEST_DATA "/vcards/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no fixture %s", qPrintable(name));
    return file.readAll();
}

// What vcard_same.py says of the output against the source file: "compared N" and a line for
// each property lost, changed or added; changes are pairs of a source value and its new value.
QString compared(const QString& name, const QByteArray& output, const QStringList& changes = {})
{
    QFile script(QStringLiteral(VCARD_SAME_SCRIPT));
    if (!script.open(QIODevice::ReadOnly))
        return QStringLiteral("<no script>");
    const QString path = QStringLiteral(VELMORA_TEST_DATA "/vcards/") + name;
    return QString::fromUtf8(RunPython(QString::fromUtf8(script.readAll()), output, QStringList{path} + changes))
        .trimmed();
}

// A card field by its record key, a note's lines joined by "|".
QString field(TmsVCard card, const QString& key)
{
    const CardFieldSpec* spec = FindCardField(key);
    if (!spec)
        return QStringLiteral("<no field %1>").arg(key);
    if (spec->text)
        return Gbk::toUnicode(*spec->text(card));
    QStringList lines;
    for (const QByteArray& line : *spec->lines(card))
        lines << Gbk::toUnicode(line);
    return lines.join(u'|');
}

VCard::Contact onlyContact(const QByteArray& bytes)
{
    const QList<VCard::Contact> contacts = VCard::ReadContacts(bytes);
    if (contacts.size() != 1)
        qFatal("%d contacts", int(contacts.size()));
    return contacts.first();
}

QByteArray writeBack(const TmsVCard& card, const VCard::Contact& from)
{
    VCard::WriteOptions options;
    options.version = from.version;
    options.source = from.source;
    return VCard::Write(card, options);
}

// What vobject reads of a Velmora vCard: N's five parts and NOTE, one a line.
QString nameAndNote(const QByteArray& vcard)
{
    return QString::fromUtf8(RunPython(QStringLiteral("import sys, vobject\n"
                                                      "c = vobject.readOne(sys.stdin.buffer.read().decode())\n"
                                                      "n = c.n.value\n"
                                                      "print('|'.join([n.family, n.given, n.additional, n.prefix, "
                                                      "n.suffix]))\n"
                                                      "print(repr(c.note.value) if 'note' in c.contents else '-')\n"),
                                       vcard))
        .trimmed();
}

} // namespace

class TestVCardSource : public QObject {
    Q_OBJECT
private slots:
    void writtenBack_data();
    void writtenBack();
    void edited_data();
    void edited();
    void ownCards_data();
    void ownCards();
    void uid();
    void bigPhoto();
};

void TestVCardSource::writtenBack_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("properties");   // what vobject counts in the source, without PRODID and REV
    QTest::addColumn<QStringList>("kept"); // KeptPropertyNames
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("Android 2.1, quoted-printable and a photo")
        << "android21.vcf" << 15 << QStringList{"X-PHONETIC-FIRST-NAME", "TEL", "BDAY", "X-ANDROID-CUSTOM", "PHOTO"}
        << QStringList{"Identification.Name.FamilyName=王",
                       "TelecomInfo.Phone1.Number=138-0013-8000",
                       "TelecomInfo.Phone2.Number=020-8888-1234",
                       "TelecomInfo.Phone4.Number=010-6666-7777",
                       "DeliveryInfo.Address1.ExtendedAddress=中山路1号",
                       "Identification.PersonComment=喜欢音乐，也喜欢旅行。|第二行备注"};
    QTest::newRow("Apple 3.0, label groups, 7 phones, 3 e-mails")
        << "apple30.vcf" << 30
        << QStringList{"NICKNAME", "EMAIL",           "X-ABLABEL", "TEL",        "X-ABADR", "BDAY",
                       "IMPP",     "X-SOCIALPROFILE", "X-WECHAT",  "CATEGORIES", "PHOTO"}
        << QStringList{"TelecomInfo.Phone1.Number=138 0013 8000",
                       "TelecomInfo.Phone2.Number=020 8888 1234",
                       "TelecomInfo.Phone3.Number=020 8888 1235",
                       "TelecomInfo.Phone4.Number=010 6666 7777",
                       "TelecomInfo.Phone5.Number=",
                       "TelecomInfo.Email1.Address=li.home@example.com",
                       "TelecomInfo.Email2.Address=li@corp.example",
                       "ExplanatoryInfo.URL1=https://li.example.com",
                       "BusinessInfo.Company.AUnit=研发部",
                       "Identification.PersonComment=大学同学|喜欢登山"};
    QTest::newRow("Outlook 2.1, GB2312 and a GB18030 quoted-printable label")
        << "outlook21.vcf" << 15 << QStringList{"LABEL", "X-MS-OL-DEFAULT-POSTAL-ADDRESS", "X-MS-IMADDRESS"}
        << QStringList{"Identification.Name.AdditionalNames=先生",
                       "Identification.Name.Prefix=",
                       "BusinessInfo.Title=经理",
                       "TelecomInfo.Phone5.Number=(010) 6666-7778",
                       "DeliveryInfo.Address2.Locality=北京",
                       "TelecomInfo.Email1.Address=zhao@north.example.cn"};
    QTest::newRow("Outlook 3.0, prefix and suffix, a third address, two notes")
        << "outlook30.vcf" << 18 << QStringList{"TEL", "LABEL", "ADR", "X-MS-ANNIVERSARY", "BDAY", "NOTE"}
        << QStringList{"Identification.Name.FamilyName=欧阳", "Identification.Name.Prefix=博士",
                       "Identification.Name.Suffix=先生",     "Identification.Name.AdditionalNames=",
                       "DeliveryInfo.Address1.Locality=广州", "Identification.PersonComment=第一条"};
    QTest::newRow("RFC 6350 4.0, tel: URIs")
        << "rfc6350.vcf" << 17 << QStringList{"BDAY", "ANNIVERSARY", "GENDER", "LANG", "GEO", "KEY", "TZ"}
        << QStringList{"Identification.Name.Suffix=ing. jr,M.Sc.", "TelecomInfo.Phone1.Number=+1-418-262-6501",
                       "TelecomInfo.Phone4.Number=+1-418-656-9254;ext=102", "ExplanatoryInfo.URL1=http://nomis80.org",
                       "DeliveryInfo.Address2.Street=Suite D2-630"};
}

void TestVCardSource::writtenBack()
{
    QFETCH(QString, file);
    QFETCH(int, properties);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, fields);
    const QByteArray bytes = fixture(file);
    const VCard::Contact contact = onlyContact(bytes);
    for (const QString& pair : fields)
        QCOMPARE(field(contact.card, pair.section(u'=', 0, 0)), pair.section(u'=', 1));
    QCOMPARE(VCard::KeptPropertyNames(contact.source), kept);
    QCOMPARE(contact.version, VCard::VersionOf(bytes));
    const QByteArray out = writeBack(contact.card, contact);
    QCOMPARE(compared(file, out), QStringLiteral("compared %1").arg(properties));
    if (contact.version != VCard::Version::V21)
        for (const QByteArray& line : out.split('\n'))
            QVERIFY2(line.size() <= 76, line.constData()); // 75 and CR
    // The output is a source of its own: written back once more, nothing moves.
    QCOMPARE(writeBack(onlyContact(out).card, onlyContact(out)), out);
}

// A field changed here goes out from the card, in its property's group and parameters; the rest
// stays as it came.
void TestVCardSource::edited_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("changes"); // source value, value expected in the output
    // (The labelled number of no kind, 助理, is no fax: it stays as it came, beside the card.)
    QTest::newRow("Apple, a web address with a label")
        << "apple30.vcf"
        << "ExplanatoryInfo.URL1"
        << "https://new.example.com" << QStringList{"https\\://li.example.com", "https://new.example.com"};
    QTest::newRow("RFC 6350, a tel: URI")
        << "rfc6350.vcf"
        << "TelecomInfo.Phone4.Number"
        << "+1-418-000-0000" << QStringList{"tel:+1-418-656-9254;ext=102", "tel:+1-418-000-0000"};
    QTest::newRow("Apple, an e-mail emptied") << "apple30.vcf"
                                              << "TelecomInfo.Email2.Address"
                                              << "" << QStringList{"li@corp.example", "-"};
}

void TestVCardSource::edited()
{
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QStringList, changes);
    const VCard::Contact contact = onlyContact(fixture(file));
    TmsVCard card = contact.card;
    *FindCardField(key)->text(card) = gbk(value.toUtf8().constData());
    const QByteArray out = writeBack(card, contact);
    const QString report = compared(file, out, changes);
    QVERIFY2(!report.contains(u'\n') && report.startsWith(QStringLiteral("compared ")), qPrintable(report));
    // Read again, the new value is there (an emptied slot may take a property kept so far).
    if (!value.isEmpty())
        QCOMPARE(field(onlyContact(out).card, key), value);
}

// Cards Velmora writes without a source: the honorific where readers show a title, every N part
// of a card that has them, the person's note alone without its label.
void TestVCardSource::ownCards_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("read"); // by vobject: N's parts, the NOTE
    QTest::newRow("honorific") << QStringList{"Identification.Name.FamilyName=刘", "Identification.Name.GivenName=䶮",
                                              "Identification.Name.AdditionalNames=先生"}
                               << "刘|䶮||先生|\n-";
    QTest::newRow("prefix and suffix") << QStringList{"Identification.Name.FamilyName=欧阳",
                                                      "Identification.Name.GivenName=明",
                                                      "Identification.Name.Prefix=博士",
                                                      "Identification.Name.Suffix=先生"}
                                       << "欧阳|明||博士|先生\n-";
    QTest::newRow("middle names with a suffix")
        << QStringList{"Identification.Name.FamilyName=Public", "Identification.Name.GivenName=John",
                       "Identification.Name.AdditionalNames=Quinlan", "Identification.Name.Suffix=Esq."}
        << "Public|John|Quinlan||Esq.\n-";
    QTest::newRow("the person's note alone")
        << QStringList{"Identification.FormattedName=韩梅梅", "Identification.PersonComment=第一行"}
        << "||||\n'第一行'";
    QTest::newRow("two notes, labelled") << QStringList{"Identification.FormattedName=韩梅梅",
                                                        "Identification.PersonComment=第一行",
                                                        "ExplanatoryInfo.Comment=十年"}
                                         << "||||\n'个人备注：第一行\\n阅历：十年'";
}

void TestVCardSource::ownCards()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, read);
    TmsVCard card;
    for (const QString& pair : fields) {
        const CardFieldSpec* spec = FindCardField(pair.section(u'=', 0, 0));
        const QByteArray value = gbk(pair.section(u'=', 1).toUtf8().constData());
        if (spec->text)
            *spec->text(card) = value;
        else
            spec->lines(card)->append(value);
    }
    const QByteArray vcard = VCard::Write(card);
    QCOMPARE(nameAndNote(vcard), read);
    const TmsVCard back = VCard::Read(vcard).first();
    for (const QString& pair : fields)
        QCOMPARE(field(back, pair.section(u'=', 0, 0)), pair.section(u'=', 1));
}

void TestVCardSource::uid()
{
    const VCard::Contact contact = onlyContact(fixture(QStringLiteral("apple30.vcf")));
    QCOMPARE(VCard::UidOf(contact.source), QStringLiteral("9F0E4B7A-1C2D-4E5F-8A9B-0C1D2E3F4A5B"));
    VCard::WriteOptions options;
    options.source = contact.source;
    options.uid = QStringLiteral("urn:uuid:given-here");
    const QByteArray out = VCard::Write(contact.card, options);
    QCOMPARE(VCard::UidOf(out), options.uid);
    QCOMPARE(out.count("UID:"), 1);
    // A source without UID gets the card's own.
    const VCard::Contact none = onlyContact(fixture(QStringLiteral("rfc6350.vcf")));
    QCOMPARE(VCard::UidOf(none.source), QString());
    QCOMPARE(VCard::UidOf(writeBack(none.card, none)), VCard::DerivedUid(none.card));
}

// A photo of many megabytes is read and written back in linear time, byte for byte.
void TestVCardSource::bigPhoto()
{
    QByteArray photo(12 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < photo.size(); ++i)
        photo[i] = char((i * 7919) >> 3);
    const QByteArray base64 = photo.toBase64();
    QByteArray folded;
    for (qsizetype at = 0; at < base64.size(); at += 74)
        folded += (at == 0 ? "" : "\r\n ") + base64.mid(at, 74);
    // And a long quoted-printable value, soft line breaks all the way.
    QByteArray softBreaks;
    for (int i = 0; i < 30000; ++i)
        softBreaks += QByteArray(70, 'a') + "=\r\n";
    const QByteArray vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Big\r\nPHOTO;ENCODING=b;TYPE=JPEG:" + folded +
                             "\r\nX-LONG;ENCODING=QUOTED-PRINTABLE:" + softBreaks + "end\r\nEND:VCARD\r\n";
    QElapsedTimer timer;
    timer.start();
    const VCard::Contact contact = onlyContact(vcard);
    const QByteArray out = writeBack(contact.card, contact);
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    const QByteArray photoLine = out.mid(out.indexOf("PHOTO;")).replace("\r\n ", "");
    QVERIFY(photoLine.startsWith(QByteArray("PHOTO;ENCODING=b;TYPE=JPEG:" + base64 + "\r\n")));
    const QByteArray longLine = out.mid(out.indexOf("X-LONG;")).replace("\r\n ", "");
    QVERIFY(
        longLine.startsWith(QByteArray("X-LONG;ENCODING=QUOTED-PRINTABLE:" + QByteArray(30000 * 70, 'a') + "end\r\n")));
}

QTEST_GUILESS_MAIN(TestVCardSource)
#include "tst_vcardsource.moc"
