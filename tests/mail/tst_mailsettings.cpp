/*
 * Tests how mail settings travel between the settings page, the MailSettings structure and
 * Mail.ini. init() gives each test a fresh home and configuration directory, so neither the INI
 * file nor the password key carries over. Tests then write raw bytes with writeIni() or save page
 * values, load them back and compare fields or file content. Loading goes through the keys in
 * order, so several tests check which fields were already set when an error stopped it.
 */
#include "cardfile/base64.h"
#include "cardrecord/error.h"
#include "mail/inifile.h"
#include "mail/mailsettings.h"
#include "mail/passwordstore.h"
#include "tests/support/testhome.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestMailSettings : public QObject {
    Q_OBJECT

private slots:
    void init();
    void missingFileGivesDefaults();
    void saveWritesKeysInOrderAndLoadsBack();
    void saveKeepsOtherContent();
    void portsThatAreNotNumbers();
    void portConversion_data();
    void portConversion();
    void authenticationValue_data();
    void authenticationValue();
    void emptyValuesStayEmpty();
    void earlierPasswordForm();
    void damagedPasswordLeavesTheRestLoaded();
    void unwritableFileChangesNothing();
    void receiveProtocolWord();

private:
    // The path lies in the temporary home, and missingFileGivesDefaults() checks that
    // MailIniPath() leads to the same place.
    QString iniPath() const { return m_home->filePath("Mail.ini"); }
    void writeIni(const QByteArray& bytes) const;
    QByteArray readIni() const;

    // Both directories belong to the fixture and are replaced by init(), so paths taken from an
    // earlier test are no longer valid.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<QTemporaryDir> m_config;
};

namespace {

MailPageValues sampleValues()
{
    MailPageValues v;
    v.popServer = "pop.\xd6\xd0\xce\xc4.com"; // GBK host names and accounts pass unchanged
    // The leading zero is deliberate: the file keeps the text "0110" while the settings hold the
    // number 110, which lets a test tell the two forms apart.
    v.popPort = "0110";
    v.popAccount = "\xd5\xc5\xc8\xfd";
    v.popPassword = "Pop-Pa55word";
    v.email = "\xd5\xc5\xc8\xfd@example.org";
    v.smtpServer = "smtp.example.org";
    v.smtpPort = "587";
    v.smtpAccount = "zhangsan";
    v.smtpPassword = "\xc3\xdc\xc2\xebSmtp";
    v.authType = false;
    return v;
}

// The first problem of a load that must fail.
QString loadError(const QString& path, MailSettings& settings)
{
    // Fields that were set before the throw keep their new values in settings, and the callers
    // rely on that to see how far the load came. An empty return means that nothing was thrown.
    try {
        LoadMailSettings(path, settings);
    } catch (const VelmoraError& e) {
        return e.text();
    }
    return QString();
}

} // namespace

// Qt Test calls this before each test function and before each row of a table.
void TestMailSettings::init()
{
    m_home = std::make_unique<TestHome>();
    m_config = std::make_unique<QTemporaryDir>();
    // The password key depends on this directory; pointing it elsewhere has the effect of a
    // different user, as damagedPasswordLeavesTheRestLoaded() shows.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
}

void TestMailSettings::writeIni(const QByteArray& bytes) const
{
    // WriteOnly truncates, so a test can call this repeatedly and each call replaces the content.
    // The file is closed when the function returns, which flushes the bytes before a load reads
    // them.
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray TestMailSettings::readIni() const
{
    QFile file(iniPath());
    // A file that cannot be opened reads as empty, so a check that some text is absent proves
    // something only after a save that succeeded.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestMailSettings::missingFileGivesDefaults()
{
    QCOMPARE(MailIniPath(), iniPath());
    MailSettings s;
    // Both fields start with values other than the defaults, so the checks below show that the
    // load really sets them when the keys are missing.
    s.PopServerPort = 1;
    s.SmtpAuthentication = false;
    LoadMailSettings(iniPath(), s);
    QCOMPARE(s.PopServerName, MailDefaults::PopServerName);
    QCOMPARE(s.SmtpServerName, MailDefaults::SmtpServerName);
    QCOMPARE(s.PopServerUser, QByteArray("your_login"));
    QCOMPARE(s.SmtpServerUser, QByteArray("your_login"));
    QCOMPARE(s.PopServerPassword, MailDefaults::ServerPassword);
    QCOMPARE(s.SmtpServerPassword, MailDefaults::ServerPassword);
    QCOMPARE(s.PersonalEmail, MailDefaults::PersonalEmail);
    QVERIFY(s.SmtpAuthentication);
    QVERIFY(!s.ReceiveImap); // a file of an older version receives over POP3, as it did
    QCOMPARE(s.ImapServerName, MailDefaults::ImapServerName);
    QCOMPARE(s.ImapServerPort, 143);
    QCOMPARE(s.ImapFolder, QByteArray("INBOX"));

    const MailPageValues page = PageValuesFrom(s);
    QCOMPARE(page.popPort, QByteArray("110"));
    QCOMPARE(page.smtpPort, QByteArray("25"));
    // Reading must leave no traces: neither the settings file nor a password key may appear just
    // because the defaults were loaded.
    QVERIFY(!QFile::exists(iniPath()));
    QVERIFY(!QFile::exists(PasswordStore::keyPath()));
}

// One full round trip: page values to file, file to settings, settings back to page values, with
// the exact key order checked in between.
void TestMailSettings::saveWritesKeysInOrderAndLoadsBack()
{
    MailPageValues v = sampleValues();
    v.receiveImap = true;
    v.imapServer = "imap.example.org";
    v.imapPort = "993";
    v.imapAccount = "zhangsan@example.org";
    v.imapPassword = "imap-secret";
    v.imapSecurity = MailSecurity::Ssl;
    v.imapFolder = "\xc3\xfb\xc6\xac"; // 名片
    MailSettings saved;
    SaveMailSettings(iniPath(), v, saved);

    const QByteArray bytes = readIni();
    QVERIFY(!bytes.contains(v.popPassword));
    QVERIFY(!bytes.contains(v.smtpPassword));
    // Base64 is the earlier, merely encoded form of a password, so its absence is checked as well
    // as that of the plain text.
    QVERIFY(!bytes.contains(Base64::Encode(v.popPassword)));
    QVERIFY(!bytes.contains(Base64::Encode(v.smtpPassword)));
    QVERIFY(!bytes.contains(v.imapPassword));

    // Everything but the two sealed passwords is fixed text, in the file's key order.
    const QList<QByteArray> lines = bytes.split('\n');
    QByteArrayList masked;
    for (const QByteArray& line : lines) {
        // Splitting at the line feed leaves an empty piece behind the last line; the exact list
        // below would not match with it.
        if (line.isEmpty())
            continue;
        // With the line feed gone, a proper CR LF line must still end in CR.
        QVERIFY2(line.endsWith('\r'), line.constData());
        // Sealed passwords cannot be compared with fixed text, so those lines are masked once
        // their prefix is confirmed. A password written in another form keeps its line and fails
        // the comparison.
        masked << (line.startsWith("ServerPassword=sbx1:") ? QByteArray("ServerPassword=*\r") : line);
    }
    QCOMPARE(masked, QByteArrayList({"[Pop3]\r", "ServerName=pop.\xd6\xd0\xce\xc4.com\r", "ServerPort=0110\r",
                                     "ServerUser=\xd5\xc5\xc8\xfd\r", "ServerPassword=*\r", "Security=none\r",
                                     "[Smtp]\r", "ServerName=smtp.example.org\r", "ServerPort=587\r",
                                     "ServerUser=zhangsan\r", "ServerPassword=*\r", "SMTPAuthenticationType=0\r",
                                     "Security=none\r", "[Email]\r", "PersonalEmail=\xd5\xc5\xc8\xfd@example.org\r",
                                     // After every key older versions know.
                                     "[Imap]\r", "ServerName=imap.example.org\r", "ServerPort=993\r",
                                     "ServerUser=zhangsan@example.org\r", "ServerPassword=*\r", "Security=ssl\r",
                                     "Folder=\xc3\xfb\xc6\xac\r", "[Receive]\r", "Protocol=imap\r"}));

    // Saving also fills the settings passed in, already converted: "0110" from the page is the
    // number 110 here.
    QCOMPARE(saved.PopServerPort, 110);
    QCOMPARE(saved.PopServerPassword, v.popPassword);

    MailSettings loaded;
    LoadMailSettings(iniPath(), loaded);
    QVERIFY(loaded.ReceiveImap);
    QCOMPARE(loaded.ImapServerName, v.imapServer);
    QCOMPARE(loaded.ImapServerPort, 993);
    QCOMPARE(loaded.ImapServerUser, v.imapAccount);
    QCOMPARE(loaded.ImapServerPassword, v.imapPassword);
    QCOMPARE(loaded.ImapSecurity, MailSecurity::Ssl);
    QCOMPARE(loaded.ImapFolder, v.imapFolder);
    QCOMPARE(loaded.PopServerName, v.popServer);
    QCOMPARE(loaded.PopServerPort, 110);
    QCOMPARE(loaded.PopServerUser, v.popAccount);
    QCOMPARE(loaded.PopServerPassword, v.popPassword);
    QCOMPARE(loaded.SmtpServerName, v.smtpServer);
    QCOMPARE(loaded.SmtpServerPort, 587);
    QCOMPARE(loaded.SmtpServerUser, v.smtpAccount);
    QCOMPARE(loaded.SmtpServerPassword, v.smtpPassword);
    QCOMPARE(loaded.SmtpAuthentication, false);
    QCOMPARE(loaded.PersonalEmail, v.email);

    // The page shows what was loaded: the port in decimal form, everything else as typed.
    MailPageValues expected = v;
    // The zero is lost because the page is rebuilt from the number and not from the text in the
    // file.
    expected.popPort = "110";
    const MailPageValues shown = PageValuesFrom(loaded);
    QCOMPARE(shown.popPort, expected.popPort);
    QCOMPARE(shown.smtpPort, expected.smtpPort);
    QCOMPARE(shown.email, expected.email);
    QCOMPARE(shown.authType, expected.authType);

    MailPageValues on = v;
    on.authType = true;
    SaveMailSettings(iniPath(), on, saved);
    // The line ends on both sides make sure that the whole line matches, not a longer value that
    // starts with 1.
    QVERIFY(readIni().contains("\r\nSMTPAuthenticationType=1\r\n"));
}

void TestMailSettings::saveKeepsOtherContent()
{
    // Timeout and the GBK section are unknown to the mail settings, and the old ServerName is
    // there to be replaced in place.
    writeIni("; kept\r\n[Pop3]\r\nServerName=old\r\nTimeout=30\r\n[\xd7\xd4\xb6\xa8\xd2\xe5]\r\nA=\xd6\xb5\r\n");
    MailSettings s;
    SaveMailSettings(iniPath(), sampleValues(), s);
    const QByteArray bytes = readIni();
    // The new server name must directly follow the section header, where the old one stood; a key
    // appended lower down would fail.
    QVERIFY(bytes.startsWith("; kept\r\n[Pop3]\r\nServerName=pop."));
    QVERIFY(bytes.contains("\r\nTimeout=30\r\n"));
    QVERIFY(bytes.contains("\r\n[\xd7\xd4\xb6\xa8\xd2\xe5]\r\nA=\xd6\xb5\r\n"));
    QVERIFY(!bytes.contains("ServerName=old"));
}

void TestMailSettings::portsThatAreNotNumbers()
{
    MailPageValues v = sampleValues();
    v.popPort = "abc";
    v.smtpPort = "";
    MailSettings s;
    // Saving does not reject such text: the file gets exactly what was typed, while the numeric
    // fields fall back to 110 and 25.
    SaveMailSettings(iniPath(), v, s);
    QVERIFY(readIni().contains("\r\nServerPort=abc\r\n"));
    QVERIFY(readIni().contains("\r\nServerPort=\r\n"));
    QCOMPARE(s.PopServerPort, 110);
    QCOMPARE(s.SmtpServerPort, 25);

    // Loading that file stops at the port: what came before it is loaded, the rest is untouched.
    MailSettings loaded;
    // These three mark the order of loading: the name comes before the port and is overwritten,
    // the port itself and the user after it must stay as set here.
    loaded.PopServerName = "before";
    loaded.PopServerUser = "untouched";
    loaded.PopServerPort = 1;
    QCOMPARE(loadError(iniPath(), loaded), QStringLiteral("'abc' is not a valid integer value"));
    QCOMPARE(loaded.PopServerName, v.popServer);
    QCOMPARE(loaded.PopServerPort, 1);
    QCOMPARE(loaded.PopServerUser, QByteArray("untouched"));

    // An empty port is an error too, not the default.
    writeIni("[Pop3]\r\nServerPort=110\r\n[Smtp]\r\nServerName=s\r\nServerPort=\r\nServerUser=u\r\n");
    QCOMPARE(loadError(iniPath(), loaded), QStringLiteral("'' is not a valid integer value"));
    // The object is reused from the failed load above, so the change from 1 to 110 shows that the
    // Pop3 section was read this time.
    QCOMPARE(loaded.PopServerPort, 110);
    QCOMPARE(loaded.SmtpServerName, QByteArray("s"));
    // The file does contain a user, "u", but it stands behind the empty port and is never reached.
    QCOMPARE(loaded.SmtpServerUser, QByteArray());
}

// For rows marked invalid the port column is only a filler; the test does not compare it.
void TestMailSettings::portConversion_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("port");
    QTest::newRow("leading zero") << QByteArray("0110") << true << 110;
    QTest::newRow("blanks") << QByteArray(" 25 ") << true << 25;
    QTest::newRow("sign") << QByteArray("+995") << true << 995;
    // The conversion checks for a valid int and not for a usable port, so -1 passes. Callers
    // cannot take the result to be within 0 to 65535.
    QTest::newRow("negative") << QByteArray("-1") << true << -1;
    QTest::newRow("largest") << QByteArray("2147483647") << true << 2147483647;
    // One more than the largest int has to be refused, not wrapped to a negative number.
    QTest::newRow("too large") << QByteArray("2147483648") << false << 0;
    QTest::newRow("many digits") << QByteArray("99999999999999999999999") << false << 0;
    // The limit applies to the value and not to the number of digits: these nineteen characters
    // still mean 110. The row "zeros then too large" shows the other side, where 2147483648
    // remains after the zeros and is refused.
    QTest::newRow("many leading zeros") << QByteArray("0000000000000000110") << true << 110;
    QTest::newRow("zeros only") << QByteArray("000000000000000000000000") << true << 0;
    QTest::newRow("signed leading zeros") << QByteArray("-00000000000000000000007") << true << -7;
    QTest::newRow("zeros then too large") << QByteArray("00000000000000000002147483648") << false << 0;
    QTest::newRow("empty") << QByteArray() << false << 0;
    QTest::newRow("letters") << QByteArray("abc") << false << 0;
    QTest::newRow("hex") << QByteArray("0x6E") << false << 0;
    QTest::newRow("exponent") << QByteArray("1e3") << false << 0;
    QTest::newRow("inner blank") << QByteArray("1 10") << false << 0;
    QTest::newRow("sign only") << QByteArray("-") << false << 0;
}

void TestMailSettings::portConversion()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, port);
    // The two outcomes need different checks, since an invalid text gives no result to compare but
    // an exception.
    if (valid) {
        QCOMPARE(PortFromText(text), port);
        return;
    }
    QVERIFY_THROWS_EXCEPTION(VelmoraError, PortFromText(text));
}

// Only a value that reads as zero turns authentication off. Other numbers, unreadable text, an
// empty value and a missing key all leave it on.
void TestMailSettings::authenticationValue_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("needed");
    QTest::newRow("0") << QByteArray("SMTPAuthenticationType=0") << false;
    QTest::newRow("00") << QByteArray("SMTPAuthenticationType=00") << false;
    QTest::newRow("1") << QByteArray("SMTPAuthenticationType=1") << true;
    QTest::newRow("7") << QByteArray("SMTPAuthenticationType=7") << true;
    QTest::newRow("x") << QByteArray("SMTPAuthenticationType=x") << true;
    QTest::newRow("empty") << QByteArray("SMTPAuthenticationType=") << true;
    QTest::newRow("missing") << QByteArray() << true;
}

void TestMailSettings::authenticationValue()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, needed);
    // The row "missing" passes an empty line, so the section is there but the key is not.
    writeIni("[Smtp]\r\n" + line + "\r\n");
    MailSettings s;
    // Starting from the opposite of the expected result means that a load which leaves the field
    // alone fails in every row.
    s.SmtpAuthentication = !needed;
    LoadMailSettings(iniPath(), s);
    QCOMPARE(s.SmtpAuthentication, needed);
}

void TestMailSettings::emptyValuesStayEmpty()
{
    // A key that is present but empty is a choice of the user and must stay empty; defaults such
    // as "your_login" are for missing keys.
    writeIni("[Pop3]\r\nServerName=\r\nServerPort=110\r\nServerUser=\r\nServerPassword=\r\n"
             "[Smtp]\r\nServerName=\r\nServerPort=25\r\nServerUser=\r\nServerPassword=\r\n"
             "[Email]\r\nPersonalEmail=\r\n");
    MailSettings s;
    LoadMailSettings(iniPath(), s);
    for (const QByteArray& text : {s.PopServerName, s.PopServerUser, s.PopServerPassword, s.SmtpServerName,
                                   s.SmtpServerUser, s.SmtpServerPassword, s.PersonalEmail})
        QCOMPARE(text, QByteArray());
}

void TestMailSettings::earlierPasswordForm()
{
    // These passwords have no "sbx1:" prefix and are plain Base64, the form that must still load.
    writeIni("[Pop3]\r\nServerPort=110\r\nServerUser=u\r\nServerPassword=" + Base64::Encode("\xc3\xdc secret") +
             "\r\n[Smtp]\r\nServerPassword=YWJj\r\n");
    MailSettings s;
    LoadMailSettings(iniPath(), s);
    QCOMPARE(s.PopServerPassword, QByteArray("\xc3\xdc secret"));
    QCOMPARE(s.SmtpServerPassword, QByteArray("abc"));

    // Saving turns the earlier form into the protected one.
    MailSettings again;
    // The values go through the page structure, as they would if the user opened the settings and
    // saved them unchanged.
    SaveMailSettings(iniPath(), PageValuesFrom(s), again);
    QVERIFY(!readIni().contains("YWJj"));
    LoadMailSettings(iniPath(), again);
    QCOMPARE(again.SmtpServerPassword, QByteArray("abc"));

    // A length that is not a multiple of four stops the load at that key.
    writeIni("[Pop3]\r\nServerName=p\r\nServerPort=110\r\nServerUser=u\r\nServerPassword=YWJ\r\n"
             "[Smtp]\r\nServerName=s\r\n");
    MailSettings stopped;
    // "YWJ" has three characters, so decoding throws. This stops the load, unlike a sealed
    // password that does not open, which is only reported.
    QCOMPARE(loadError(iniPath(), stopped), QStringLiteral("Uneven size in DecodeToStream."));
    QCOMPARE(stopped.PopServerUser, QByteArray("u"));
    // The Smtp section follows the failing key, so its name "s" is never loaded.
    QCOMPARE(stopped.SmtpServerName, QByteArray());
}

void TestMailSettings::damagedPasswordLeavesTheRestLoaded()
{
    MailSettings s;
    SaveMailSettings(iniPath(), sampleValues(), s);
    IniFile ini = IniFile::load(iniPath());
    QByteArray sealed = *ini.value("Pop3", "ServerPassword");
    // A byte inside the nonce: the box no longer opens.
    const qsizetype at = PasswordStore::Prefix.size() + 10;
    // Swapping between two letters guarantees a real change whatever character was there, and both
    // are valid Base64, so the text still decodes and it is the opening of the box that fails.
    sealed[at] = sealed.at(at) == 'A' ? 'B' : 'A';
    ini.setValue("Pop3", "ServerPassword", sealed);
    ini.save(iniPath());

    MailSettings loaded;
    // An old password left in place would look like a successful load, so the field must be
    // cleared when the sealed value does not open.
    loaded.PopServerPassword = "stale";
    QStringList problems;
    // With a list to write to, the failure is recorded and the load goes on to the later keys.
    LoadMailSettings(iniPath(), loaded, &problems);
    QCOMPARE(problems.size(), 1);
    // The message has to name both the section and the key file, so the user can tell which
    // password is affected and where the key is expected.
    QVERIFY2(problems.first().contains("Pop3") && problems.first().contains(PasswordStore::keyPath()),
             qPrintable(problems.first()));
    QCOMPARE(loaded.PopServerPassword, QByteArray());
    QCOMPARE(loaded.SmtpServerPassword, sampleValues().smtpPassword);
    QCOMPARE(loaded.PersonalEmail, sampleValues().email);

    // Another user's key opens no password; each is reported (POP3, SMTP, IMAP), the rest loads.
    QTemporaryDir otherUser;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(otherUser.path()));
    // Cleared so that the count below covers the second load alone.
    problems.clear();
    LoadMailSettings(iniPath(), loaded, &problems);
    // The IMAP entry is reported too, although sampleValues() leaves that password at its default.
    // The SMTP password loaded correctly a moment ago and must now be emptied as well.
    QCOMPARE(problems.size(), 3);
    QCOMPARE(loaded.SmtpServerPassword, QByteArray());
    QCOMPARE(loaded.SmtpServerPort, 587);
}

void TestMailSettings::unwritableFileChangesNothing()
{
    const QString path = m_home->filePath("no-such-dir/Mail.ini");
    MailSettings s;
    s.PopServerName = "kept";
    try {
        SaveMailSettings(path, sampleValues(), s);
        QFAIL("saved into a missing directory");
    } catch (const VelmoraError& e) {
        QCOMPARE(e.text(),
                 QStringLiteral("Unable to write to %1. 文件或文件夹不存在（No such file or directory）").arg(path));
    }
    // The settings may change only once the file has been written. Otherwise the program would go
    // on with values that are gone at the next start.
    QCOMPARE(s.PopServerName, QByteArray("kept"));
    QCOMPARE(s.PopServerPort, 110);
}

void TestMailSettings::receiveProtocolWord()
{
    MailSettings s;
    // Blanks around the word and its case are ignored.
    writeIni("[Receive]\r\nProtocol= IMAP \r\n");
    LoadMailSettings(iniPath(), s);
    QVERIFY(s.ReceiveImap);
    // The same object still has ReceiveImap set from the load before, so this also shows that
    // "pop3" switches it back.
    writeIni("[Receive]\r\nProtocol=pop3\r\n");
    LoadMailSettings(iniPath(), s);
    QVERIFY(!s.ReceiveImap);
    // A typo must not silently pick a protocol.
    writeIni("[Receive]\r\nProtocol=imap4\r\n");
    // An unknown word throws, whereas a missing key means POP3, as missingFileGivesDefaults()
    // shows.
    QVERIFY_THROWS_EXCEPTION(VelmoraError, LoadMailSettings(iniPath(), s));
}

QTEST_GUILESS_MAIN(TestMailSettings)
#include "tst_mailsettings.moc"
