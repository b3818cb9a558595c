// The card record in memory: defaults, Clear, Assign and equality.
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcard.h"
#include "tests/support/testcards.h"

#include <QTest>
#include <functional>

using Mutation = std::function<void(TmsVCard&)>;
// Makes the alias known to Qt's meta-type system, so a test row can carry code: the _data slots
// store a Mutation in a column and the matching test fetches it with QFETCH.
Q_DECLARE_METATYPE(Mutation)

class TestVCard : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in the order declared here. A slot named X_data is not a
    // test: it runs before X and fills the table, and X is then called once per row.
    void newCardIsEmpty();
    void clearRestoresNewCard();
    void equalitySeesEveryField_data();
    void equalitySeesEveryField();
    void assignIsDeepCopy();
    void assignRejectsOtherClasses_data();
    void assignRejectsOtherClasses();
    void parameterWords();
    void gbkConversion_data();
    void gbkConversion();
};

void TestVCard::newCardIsEmpty()
{
    const TmsVCard card;
    QByteArrayList lines;
    card.SaveToStrings(lines);
    // Empty fields yield no line, so only the frame is left. Attributes and e-mail types would not
    // show up in this output, hence the direct checks below.
    QCOMPARE(lines, QByteArrayList({"QuorinVelmora", "BEGIN:ORBINE", "VERSION:1.5", "END:ORBINE"}));
    QVERIFY(card.DeliveryInfo.Address1.Attributes.none());
    QVERIFY(card.DeliveryInfo.Address2.Attributes.none());
    for (const TmsPhoneRec* p : {&card.TelecomInfo.Phone1, &card.TelecomInfo.Phone2, &card.TelecomInfo.Phone3,
                                 &card.TelecomInfo.Phone4, &card.TelecomInfo.Phone5})
        QVERIFY(p->Attributes.none());
    QCOMPARE(card.TelecomInfo.Email1.EmailType, mseDefault);
    QCOMPARE(card.TelecomInfo.Email2.EmailType, mseDefault);
}

void TestVCard::clearRestoresNewCard()
{
    TmsVCard card = FilledCard();
    // Without this check the test would also pass with a Clear that does nothing, if FilledCard
    // ever came back empty.
    QVERIFY(card != TmsVCard());
    card.Clear();
    QVERIFY2(card == TmsVCard(), Dump(card).constData());
    // Checked apart from operator==, so a comparison that overlooked these fields could not hide a
    // Clear that leaves them set.
    QVERIFY(card.DeliveryInfo.Address1.Attributes.none());
    QVERIFY(card.TelecomInfo.Phone1.Attributes.none());
    QCOMPARE(card.TelecomInfo.Email2.EmailType, mseDefault);
}

// Every test of the reader leans on operator==, so it must notice a change in any field.
void TestVCard::equalitySeesEveryField_data()
{
    QTest::addColumn<Mutation>("mutate");
    // Each row changes one field of a fresh FilledCard. The new value must differ from what
    // FilledCard holds there, or the row fails although operator== is right.
    QTest::newRow("Prefix") << Mutation([](TmsVCard& c) { c.Identification.Name.Prefix = "x"; });
    QTest::newRow("Suffix") << Mutation([](TmsVCard& c) { c.Identification.Name.Suffix = "x"; });
    QTest::newRow("AdditionalNames") << Mutation([](TmsVCard& c) { c.Identification.Name.AdditionalNames = "x"; });
    QTest::newRow("FormattedName") << Mutation([](TmsVCard& c) { c.Identification.FormattedName = "x"; });
    // Index 1 needs at least two lines in FilledCard's PersonComment; the Comment row below
    // depends on its list in the same way.
    QTest::newRow("PersonComment line") << Mutation([](TmsVCard& c) { c.Identification.PersonComment[1] = "x"; });
    // Adds an empty line, so only the number of lines differs and no existing text changes.
    QTest::newRow("PersonComment count") << Mutation([](TmsVCard& c) { c.Identification.PersonComment.append(""); });
    QTest::newRow("Address1 attributes") << Mutation([](TmsVCard& c) { c.DeliveryInfo.Address1.Attributes.reset(); });
    QTest::newRow("Address2 Country") << Mutation([](TmsVCard& c) { c.DeliveryInfo.Address2.Country = "x"; });
    QTest::newRow("Address2 POAddress") << Mutation([](TmsVCard& c) { c.DeliveryInfo.Address2.POAddress = "x"; });
    QTest::newRow("Address1 Street") << Mutation([](TmsVCard& c) { c.DeliveryInfo.Address1.Street = "x"; });
    // flip() inverts every bit, so it is a change whatever the record holds, while reset() in the
    // Address1 row needs at least one bit set beforehand.
    QTest::newRow("Phone3 attributes") << Mutation([](TmsVCard& c) { c.TelecomInfo.Phone3.Attributes.flip(); });
    QTest::newRow("Phone5 Number") << Mutation([](TmsVCard& c) { c.TelecomInfo.Phone5.Number = "x"; });
    QTest::newRow("Email1 type") << Mutation([](TmsVCard& c) { c.TelecomInfo.Email1.EmailType = mseX400; });
    QTest::newRow("Email2 Address") << Mutation([](TmsVCard& c) { c.TelecomInfo.Email2.Address = "x"; });
    QTest::newRow("Role") << Mutation([](TmsVCard& c) { c.BusinessInfo.Role = "x"; });
    QTest::newRow("AUnit") << Mutation([](TmsVCard& c) { c.BusinessInfo.Company.AUnit = "x"; });
    QTest::newRow("CompanyComment") << Mutation([](TmsVCard& c) { c.BusinessInfo.CompanyComment.clear(); });
    QTest::newRow("Comment") << Mutation([](TmsVCard& c) { c.ExplanatoryInfo.Comment[1] = "x"; });
    QTest::newRow("URL2") << Mutation([](TmsVCard& c) { c.ExplanatoryInfo.URL2 = "x"; });
}

void TestVCard::equalitySeesEveryField()
{
    QFETCH(Mutation, mutate);
    TmsVCard changed = FilledCard();
    mutate(changed);
    QVERIFY(changed != FilledCard());
    // Two separately built cards must be equal; otherwise an operator== that is always false would
    // pass every row.
    QVERIFY(FilledCard() == FilledCard());
}

void TestVCard::assignIsDeepCopy()
{
    TmsVCard source = FilledCard();
    TmsVCard copy;
    copy.Assign(&source);
    QVERIFY(copy == FilledCard());

    // The edits cover a list element, a list's length, a byte array grown in place, a bit set and
    // a cleared name. Any storage shared with the source would let one of them show through in the
    // copy.
    source.Identification.PersonComment[0] = "changed";
    source.Identification.PersonComment.removeLast();
    source.TelecomInfo.Phone4.Number.append("changed");
    source.DeliveryInfo.Address1.Attributes.reset();
    source.BusinessInfo.Company.Name.clear();
    QVERIFY2(copy == FilledCard(), Dump(copy).constData());

    // A record assigned through its owner's property changes that one record alone.
    TmsPhoneRec phone;
    phone.Number = "777";
    copy.TelecomInfo.Phone4.Assign(&phone);
    QCOMPARE(copy.TelecomInfo.Phone4.Number, QByteArray("777"));
    QCOMPARE(copy.TelecomInfo.Phone3, FilledCard().TelecomInfo.Phone3);
    QCOMPARE(copy.TelecomInfo.Phone5, FilledCard().TelecomInfo.Phone5);

    // Self-assignment must keep the contents: an Assign that cleared its target before reading the
    // source would lose the 777 set above.
    copy.Assign(&copy);
    QCOMPARE(copy.TelecomInfo.Phone4.Number, QByteArray("777"));
}

void TestVCard::assignRejectsOtherClasses_data()
{
    QTest::addColumn<Mutation>("attempt");
    QTest::addColumn<QString>("expected");
    // Assign compiles with a record of another class, so the mismatch only surfaces at run time,
    // as a VelmoraError naming source and target.
    QTest::newRow("phone into e-mail") << Mutation([](TmsVCard& c) {
        const TmsPhoneRec phone;
        c.TelecomInfo.Email1.Assign(&phone);
    }) << "Cannot assign a TmsPhoneRec to a TmsEmailRec";
    QTest::newRow("nil into card") << Mutation([](TmsVCard& c) { c.Assign(nullptr); })
                                   << "Cannot assign a nil to a TmsVCard";
    QTest::newRow("part into card") << Mutation([](TmsVCard& c) {
        const TmsIdentification part;
        c.Assign(&part);
    }) << "Cannot assign a TmsIdentification to a TmsVCard";
    // The source is a part of the target here, and is still refused because its class differs.
    QTest::newRow("address into address list")
        << Mutation([](TmsVCard& c) { c.DeliveryInfo.Assign(&c.DeliveryInfo.Address2); })
        << "Cannot assign a TmsAddressRec to a TmsDeliveryInfo";
}

void TestVCard::assignRejectsOtherClasses()
{
    QFETCH(Mutation, attempt);
    QFETCH(QString, expected);
    TmsVCard card = FilledCard();
    // Stays empty when nothing is thrown, so a missing exception fails the comparison below, as
    // each row expects a non-empty message.
    QString text;
    try {
        attempt(card);
    } catch (const VelmoraError& e) {
        text = e.text();
    }
    QCOMPARE(text, expected);
    // A refused Assign must leave the card untouched, so the class has to be checked before any
    // field is written.
    QVERIFY(card == FilledCard());
}

void TestVCard::parameterWords()
{
    // The tables are indexed by enumerator, so the words must stand in the order of the enum; a
    // value inserted into one but not the other shifts all later words.
    QCOMPARE(AddressTypeWords[msaInternational], "INTL");
    QCOMPARE(PhoneTypeWords[mstMessaging], "MSG");
    QCOMPARE(PhoneTypeWords[mstCellular], "CELL");
    QCOMPARE(EmailTypeWords[mseDefault], "");
    QCOMPARE(EmailTypeWords[mseCompuserve], "CIS");
    QCOMPARE(EmailTypeWords[mseIBM], "IBMMAIL");
    QCOMPARE(EmailTypeWords[mseTelex], "TLX");
    QCOMPARE(EmailTypeWords[mseCompany], "Company");
}

void TestVCard::gbkConversion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("gbk");
    QTest::newRow("chinese") << QString::fromUtf8("王小明") << QByteArray("\xCD\xF5\xD0\xA1\xC3\xF7");
    QTest::newRow("ascii") << QStringLiteral("Likes music") << QByteArray("Likes music");
    QTest::newRow("euro is 0x80") << QString(QChar(0x20AC)) << QByteArray("\x80");
    // What GBK lacks is kept in GB18030's bytes; only what no charset holds becomes '?'.
    QTest::newRow("emoji") << QString::fromUtf8("a\xF0\x9F\x98\x80z") << QByteArray("a\x94\x39\xFC\x36z");
    QTest::newRow("vietnamese") << QString::fromUtf8("\xE1\xBA\xA0") << QByteArray("\x81\x35\xFE\x34");
    QTest::newRow("rare name") << QString::fromUtf8("刘䶮") << QByteArray("\xC1\xF5\xFE\x9F");
    // The euro stays the single byte 0x80 even beside a character that needs four: 80, then 94 39
    // FC 36 for U+1F600, five bytes in all.
    QTest::newRow("euro among gb18030") << QString::fromUtf8("€😀") << QByteArray("\x80\x94\x39\xFC\x36");
    // Half a surrogate pair is no character, so there is nothing to encode.
    QTest::newRow("unpaired surrogate") << QString(QChar(0xD800)) << QByteArray("?");
}

void TestVCard::gbkConversion()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, gbk);
    QCOMPARE(Gbk::fromUnicode(text), gbk);
    // A '?' put in for a lost character cannot be turned back. The test looks at the bytes, so a
    // row whose text holds a real question mark would skip the way back too.
    if (!gbk.contains('?'))
        QCOMPARE(Gbk::toUnicode(gbk), text);
}

QTEST_GUILESS_MAIN(TestVCard)
#include "tst_vcard.moc"
