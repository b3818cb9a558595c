/*
 * Checks how a mail address is turned into POP3, SMTP and IMAP host names by means of a table with
 * one text line per domain. LookupMailServers takes the address, the table and the hosts held so
 * far, and returns the new hosts; start values such as "P0" show which fields were left alone.
 * Small tables written here fix the matching rules, odd lines included. The table file named by an
 * environment variable is then read with ReadServerTable, and each of its entries is looked up by
 * its own domain. The last test covers a table that cannot be opened.
 */
#include "cardrecord/error.h"
#include "mail/serverlookup.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestServerLookup : public QObject {
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void imapHostLeavesTheOthersAsTheyWere();
    void shippedTableFindsEachDomain_data();
    void shippedTableFindsEachDomain();
    void missingTableIsAnOpenError();
};

namespace {
// The order counts, since the first line that fits decides. The last line has its markers swapped
// on purpose, to fix what such a line gives.
const QByteArrayList Table = {
    "163.com<p>pop.163.com<s>smtp.163.com",
    "qq.com<p>pop.qq.com<s>smtp.qq.com",
    "sina.com<p>pop.sina.com<s>smtp.sina.com",
    "swap.cn<s>smtp.swap.cn<p>pop.swap.cn",
};
} // namespace

void TestServerLookup::lookup_data()
{
    QTest::addColumn<QByteArrayList>("table");
    QTest::addColumn<QByteArray>("email");
    QTest::addColumn<QByteArray>("pop");
    QTest::addColumn<QByteArray>("smtp");

    // The host fields hold "P0" and "S0" before each lookup.
    QTest::newRow("no @ changes nothing") << Table << QByteArray("user163.com") << QByteArray("P0") << QByteArray("S0");
    QTest::newRow("first line") << Table << QByteArray("a@163.com") << QByteArray("pop.163.com")
                                << QByteArray("smtp.163.com");
    // The 163.com line does not fit, so the names are first made from the domain; the fitting
    // second line then overwrites them.
    QTest::newRow("later line replaces fallback")
        << Table << QByteArray("a@qq.com") << QByteArray("pop.qq.com") << QByteArray("smtp.qq.com");
    QTest::newRow("no line: fallback names")
        << Table << QByteArray("a@example.net") << QByteArray("pop.example.net") << QByteArray("smtp.example.net");
    QTest::newRow("case-sensitive") << Table << QByteArray("a@QQ.COM") << QByteArray("pop.QQ.COM")
                                    << QByteArray("smtp.QQ.COM");
    // The entry has to begin with the domain, not the other way round. "163.com" does not begin
    // with "163.com.cn", so the names are built as "pop." and "smtp." plus the domain.
    QTest::newRow("domain longer than entry")
        << Table << QByteArray("a@163.com.cn") << QByteArray("pop.163.com.cn") << QByteArray("smtp.163.com.cn");
    // The comparison covers only the length of the domain: "sina.com<p>..." begins with "sina.c",
    // so that line is taken.
    QTest::newRow("domain beginning an entry")
        << Table << QByteArray("a@sina.c") << QByteArray("pop.sina.com") << QByteArray("smtp.sina.com");
    QTest::newRow("empty domain matches the first line")
        << Table << QByteArray("a@") << QByteArray("pop.163.com") << QByteArray("smtp.163.com");
    QTest::newRow("domain after the first @")
        << Table << QByteArray("a@b@qq.com") << QByteArray("pop.b@qq.com") << QByteArray("smtp.b@qq.com");
    QTest::newRow("<s> before <p>: empty POP, SMTP cut short")
        << Table << QByteArray("a@swap.cn") << QByteArray() << QByteArray("smtp.swap.");
    // The fitting line is the first one, so no fallback was written before it, and SMTP keeps the
    // "S0" it came with.
    QTest::newRow("<p> without <s>: empty POP, SMTP as before")
        << QByteArrayList{"nosmtp.org<p>pop.nosmtp.org"} << QByteArray("a@nosmtp.org") << QByteArray()
        << QByteArray("S0");
    // The qq.com line does not fit and sets SMTP to "smtp.nosmtp.org". The next line fits but has
    // no "<s>", so it empties POP and leaves that SMTP name standing.
    QTest::newRow("<p> without <s> after other lines keeps their fallback")
        << QByteArrayList{"qq.com<p>pop.qq.com<s>smtp.qq.com", "nosmtp.org<p>pop.nosmtp.org"}
        << QByteArray("a@nosmtp.org") << QByteArray() << QByteArray("smtp.nosmtp.org");
    // A line that fits ends the search even when it yields nothing, so the complete second line
    // for the same domain is never used.
    QTest::newRow("no markers: nothing, and the lookup ends")
        << QByteArrayList{"bare.net", "bare.net<p>pop.bare.net<s>smtp.bare.net"} << QByteArray("a@bare.net")
        << QByteArray("P0") << QByteArray("S0");
    // With both markers present the empty text between them is a valid POP host, and SMTP is still
    // read.
    QTest::newRow("empty <p> part") << QByteArrayList{"me.com<p><s>smtp.mail.me.com"} << QByteArray("a@me.com")
                                    << QByteArray() << QByteArray("smtp.mail.me.com");
    // Domains are compared as raw bytes, so a GBK name fits if the table uses the same encoding.
    QTest::newRow("GBK domain") << QByteArrayList{"\xd6\xd0\xce\xc4.cn<p>pop.x.cn<s>smtp.x.cn"}
                                << QByteArray("a@\xd6\xd0\xce\xc4.cn") << QByteArray("pop.x.cn")
                                << QByteArray("smtp.x.cn");
    // The fallback names are written while going through lines that do not fit. Without any line
    // even those are missing, and the start values remain.
    QTest::newRow("empty table changes nothing")
        << QByteArrayList() << QByteArray("a@qq.com") << QByteArray("P0") << QByteArray("S0");
}

void TestServerLookup::lookup()
{
    QFETCH(QByteArrayList, table);
    QFETCH(QByteArray, email);
    QFETCH(QByteArray, pop);
    QFETCH(QByteArray, smtp);
    // The start values are in the order POP, SMTP, IMAP. IMAP is left empty because these rows do
    // not compare it.
    const MailServers got = LookupMailServers(email, table, {"P0", "S0", {}});
    QCOMPARE(got.pop, pop);
    QCOMPARE(got.smtp, smtp);
}

void TestServerLookup::imapHostLeavesTheOthersAsTheyWere()
{
    // The IMAP host before "<p>": POP3 and SMTP come out of each line exactly as from the line
    // without it, by the same rules (the odd lines included).
    const QByteArrayList plain = {"163.com<p>pop.163.com<s>smtp.163.com", "swap.cn<s>smtp.swap.cn<p>pop.swap.cn",
                                  "nosmtp.org<p>pop.nosmtp.org", "me.com<p><s>smtp.mail.me.com"};
    const QList<QByteArray> imapHosts = {"imap.163.com", "imap.swap.cn", "mail.nosmtp.org", "imap.mail.me.com"};
    for (qsizetype n = 0; n < plain.size(); ++n) {
        QByteArray extended = plain[n];
        // The new part goes in before the first marker: "163.com<p>pop.163.com..." becomes
        // "163.com<i>imap.163.com<p>pop.163.com...".
        extended.insert(extended.indexOf('<'), "<i>" + imapHosts[n]);
        // The domain is cut from the line itself, so each lookup fits its one-line table.
        const QByteArray email = "a@" + plain[n].left(plain[n].indexOf('<'));
        const MailServers before = LookupMailServers(email, {plain[n]}, {"P0", "S0", "I0"});
        const MailServers after = LookupMailServers(email, {extended}, {"P0", "S0", "I0"});
        QCOMPARE(after.pop, before.pop);
        QCOMPARE(after.smtp, before.smtp);
        // mid(2) drops "a@", so the first line expects "imap.163.com". Unlike POP and SMTP, IMAP
        // does not keep its start value when a fitting line lacks its marker.
        QCOMPARE(before.imap, "imap." + email.mid(2)); // without "<i>": the usual name
        // "<i>" after "<p>" (swap.cn) is part of the POP3 or SMTP host, never an IMAP host.
        if (extended.indexOf("<i>") < extended.indexOf("<p>"))
            QCOMPARE(after.imap, imapHosts[n]);
    }
    // None of the four lines begins with example.net, so IMAP gets a name made from the domain,
    // just as POP and SMTP do.
    const MailServers fallback = LookupMailServers("a@example.net", plain, {"P0", "S0", "I0"});
    QCOMPARE(fallback.imap, QByteArray("imap.example.net"));
}

void TestServerLookup::shippedTableFindsEachDomain_data()
{
    QTest::addColumn<QByteArray>("domain");
    QTest::addColumn<QByteArray>("pop");
    QTest::addColumn<QByteArray>("smtp");
    QTest::newRow("163") << QByteArray("163.com") << QByteArray("pop.163.com") << QByteArray("smtp.163.com");
    QTest::newRow("qq") << QByteArray("qq.com") << QByteArray("pop.qq.com") << QByteArray("smtp.qq.com");
    // This domain needs its own entry: "qq.com" does not begin with "vip.qq.com", and the fallback
    // would give "pop.vip.qq.com".
    QTest::newRow("vip.qq") << QByteArray("vip.qq.com") << QByteArray("pop.qq.com") << QByteArray("smtp.qq.com");
    QTest::newRow("sina.cn") << QByteArray("sina.cn") << QByteArray("pop.sina.cn") << QByteArray("smtp.sina.cn");
    QTest::newRow("gmail") << QByteArray("gmail.com") << QByteArray("pop.gmail.com") << QByteArray("smtp.gmail.com");
    // These hosts differ from the fallback names, so the row passes only if the table line was
    // used. The 163 row would get the same names from the fallback.
    QTest::newRow("outlook") << QByteArray("outlook.com") << QByteArray("outlook.office365.com")
                             << QByteArray("smtp-mail.outlook.com");
    // "mail.com" is also the end of "gmail.com". Entries are compared from their start, so the
    // gmail line does not answer for it.
    QTest::newRow("mail.com") << QByteArray("mail.com") << QByteArray("pop.mail.com") << QByteArray("smtp.mail.com");
}

void TestServerLookup::shippedTableFindsEachDomain()
{
    QFETCH(QByteArray, domain);
    QFETCH(QByteArray, pop);
    QFETCH(QByteArray, smtp);
    const QString path = qEnvironmentVariable("VELMORA_SERVER_TABLE");
    QFile raw(path);
    // Opened without text mode, so the line endings arrive unconverted and can be checked. If the
    // variable is not set, the path is empty and the test fails here.
    QVERIFY2(raw.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray bytes = raw.readAll();
    QVERIFY(bytes.endsWith("\r\n"));
    // Equal counts mean that no LF stands without a CR before it.
    QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));

    const QByteArrayList table = ReadServerTable(path);
    // Every entry is found by its own domain: no earlier entry begins with it.
    for (const QByteArray& line : table) {
        const qsizetype i = line.indexOf("<i>");
        const qsizetype p = line.indexOf("<p>");
        const qsizetype s = line.indexOf("<s>");
        const QByteArray entry = line.left(i);
        // indexOf gives -1 for a missing marker. Without "<i>" the entry is empty, and without
        // "<p>" or "<s>" the order is broken, so incomplete lines fail here before their parts are
        // cut out.
        QVERIFY2(!entry.isEmpty() && i < p && p < s, line.constData());
        const MailServers found = LookupMailServers("x@" + entry, table, {});
        QCOMPARE(found.smtp, line.mid(s + 3));
        // The 3 is the length of a marker. With "<p>" at 22 and "<s>" at 36 the host starts at 25
        // and has 36 - 22 - 3 = 11 characters, as "pop.163.com" has.
        QCOMPARE(found.pop, line.mid(p + 3, s - p - 3));
        QCOMPARE(found.imap, line.mid(i + 3, p - i - 3));
        QVERIFY(!found.imap.isEmpty());
    }
    // The lookup starts with empty hosts, so whatever is compared below was set by the lookup
    // itself.
    const MailServers found = LookupMailServers("someone@" + domain, table, {});
    QCOMPARE(found.pop, pop);
    QCOMPARE(found.smtp, smtp);
}

void TestServerLookup::missingTableIsAnOpenError()
{
    QTemporaryDir dir;
    // The directory is new and empty, so the file cannot exist.
    const QString path = dir.filePath("popsmtp.cfg");
    try {
        ReadServerTable(path);
        // Reached only if ReadServerTable returns instead of throwing.
        QFAIL("read a table that does not exist");
    } catch (const VelmoraError& e) {
        // Just the beginning with the path is compared; the text after it is left open.
        QVERIFY2(e.text().startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(path)), qPrintable(e.text()));
    }
}

QTEST_GUILESS_MAIN(TestServerLookup)
#include "tst_serverlookup.moc"
