// Connection security in Mail.ini and `velmora settings`, the port a choice proposes, and the
// store of trusted server certificates.
#include "cardrecord/error.h"
#include "cli/cmd_settings.h"
#include "mail/inifile.h"
#include "mail/mailsettings.h"
#include "mail/trustedservers.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace {

// A Mail.ini as versions without connection security wrote it (old Base64 passwords).
const QByteArray OldIni = "[Pop3]\r\nServerName=pop.example.org\r\nServerPort=110\r\nServerUser=zhang\r\n"
                          "ServerPassword=cG9wLXB3\r\n[Smtp]\r\nServerName=smtp.example.org\r\nServerPort=25\r\n"
                          "ServerUser=zhang\r\nServerPassword=c210cC1wdw==\r\nSMTPAuthenticationType=0\r\n"
                          "[Email]\r\nPersonalEmail=zhang@example.org\r\n";

// The key names of each section, in file order: what an older reader depends on.
QByteArrayList keyOrder(const QByteArray& ini)
{
    // Section lines are kept whole and other lines are cut at "=", so "ServerPort=110" gives
    // "ServerPort". trimmed() also removes the CR that splitting at LF leaves behind.
    QByteArrayList keys;
    for (const QByteArray& line : ini.split('\n')) {
        const QByteArray t = line.trimmed();
        keys << (t.startsWith('[') ? t : t.left(t.indexOf('=')));
    }
    // The text after the last line end is an empty piece, which would otherwise count as a key.
    keys.removeAll(QByteArray());
    return keys;
}

} // namespace

// The tests work on a Mail.ini in a temporary home, partly through the load and save functions and
// partly through the command. Both reach the same file because init() points VELMORA_HOME at the
// directory ini() uses.
class TestTlsSettings : public QObject {
    Q_OBJECT
private slots:
    void init();
    void oldFileLoadsAsPlainAndStaysReadable();
    void securityWords_data();
    void securityWords();
    void proposedPort_data();
    void proposedPort();
    void settingsCommand();
    void fingerprintSpelling_data();
    void fingerprintSpelling();
    void trustedServersStore();

private:
    QString ini() const { return m_home->filePath(QStringLiteral("Mail.ini")); }
    void writeIni(const QByteArray& bytes) const
    {
        QFile f(ini());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readIni() const
    {
        QFile f(ini());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_config;
};

// Runs before every test function and every data row, so no settings, keys or trusted certificates
// carry over from one to the next.
void TestTlsSettings::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_config = std::make_unique<QTemporaryDir>();
    qputenv("VELMORA_HOME", QFile::encodeName(m_home->path() + QLatin1Char('/')));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
}

void TestTlsSettings::oldFileLoadsAsPlainAndStaysReadable()
{
    writeIni(OldIni);
    MailSettings s;
    LoadMailSettings(ini(), s);
    // A file without any Security key loads as unencrypted for both protocols. An empty Security
    // value is something else and is refused in securityWords().
    QCOMPARE(s.PopSecurity, MailSecurity::None);
    QCOMPARE(s.SmtpSecurity, MailSecurity::None);
    QCOMPARE(s.PopServerPassword, QByteArray("pop-pw"));
    QCOMPARE(s.SmtpServerPassword, QByteArray("smtp-pw"));
    QCOMPARE(s.SmtpAuthentication, false);
    QCOMPARE(s.PersonalEmail, QByteArray("zhang@example.org"));

    // Saved with SSL/TLS for POP3: every old key stays where it was, Security follows them.
    MailPageValues v = PageValuesFrom(s);
    // The port is set along with the security, since the test saves exactly the page values it is
    // given.
    v.popSecurity = MailSecurity::Ssl;
    v.popPort = "995";
    SaveMailSettings(ini(), v, s);
    const QByteArray saved = readIni();
    QByteArrayList expected = keyOrder(OldIni);
    // indexOf() finds the first ServerPassword, the one under [Pop3] at index 4, so Security goes
    // in at 5. The next line searches the list again after this insertion, finds
    // SMTPAuthenticationType at 11 and inserts at 12.
    expected.insert(expected.indexOf("ServerPassword") + 1, "Security");
    expected.insert(expected.indexOf("SMTPAuthenticationType") + 1, "Security");
    // Sections the old file lacked are added at its end, with all their keys, so nothing an older
    // reader looks for changes its place.
    expected << "[Imap]"
             << "ServerName"
             << "ServerPort"
             << "ServerUser"
             << "ServerPassword"
             << "Security"
             << "Folder"
             << "[Receive]"
             << "Protocol";
    QCOMPARE(keyOrder(saved), expected);

    // An older reader looks up only the keys it knows, and finds them all.
    const IniFile file = IniFile::fromBytes(saved);
    // Comparing with an optional tells a missing key from an empty value.
    QCOMPARE(file.value("Pop3", "ServerPort"), std::optional<QByteArray>("995"));
    QCOMPARE(file.value("Smtp", "SMTPAuthenticationType"), std::optional<QByteArray>("0"));
    QCOMPARE(file.value("Pop3", "Security"), std::optional<QByteArray>("ssl"));
    // Saving writes "none" explicitly, although the old file had no such key and the choice was
    // never changed.
    QCOMPARE(file.value("Smtp", "Security"), std::optional<QByteArray>("none"));

    // A fresh object is used so that the values can only come from the file and not from the
    // earlier load.
    MailSettings again;
    LoadMailSettings(ini(), again);
    QCOMPARE(again.PopSecurity, MailSecurity::Ssl);
    QCOMPARE(again.PopServerPassword, QByteArray("pop-pw"));
}

void TestTlsSettings::securityWords_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<int>("expected"); // -1: refused
    QTest::newRow("none") << QByteArray("none") << int(MailSecurity::None);
    QTest::newRow("ssl") << QByteArray("ssl") << int(MailSecurity::Ssl);
    // Case and surrounding blanks do not matter, so " STARTTLS " is accepted.
    QTest::newRow("capitals and blanks") << QByteArray(" STARTTLS ") << int(MailSecurity::StartTls);
    // Empty is refused, as is "tls", which is close to a valid word but is not one.
    QTest::newRow("empty") << QByteArray("") << -1;
    QTest::newRow("unknown word") << QByteArray("tls") << -1;
}

// A word that names no security must not leave the connection quietly plain.
void TestTlsSettings::securityWords()
{
    QFETCH(QByteArray, word);
    QFETCH(int, expected);
    writeIni("[Smtp]\r\nSecurity=" + word + "\r\n[Email]\r\nPersonalEmail=me@example.org\r\n");
    MailSettings s;
    if (expected < 0) {
        QVERIFY_THROWS_EXCEPTION(VelmoraError, LoadMailSettings(ini(), s));
        // The address is filled in although [Email] comes after [Smtp] in this file, so the loader
        // follows its own order. It also means that a failed load can leave the settings partly
        // changed.
        QCOMPARE(s.PersonalEmail, QByteArray("me@example.org")); // read before the failing key
        return;
    }
    LoadMailSettings(ini(), s);
    QCOMPARE(int(s.SmtpSecurity), expected);
    // The word under [Smtp] has no effect on POP3, which has no section in this file.
    QCOMPARE(s.PopSecurity, MailSecurity::None);
}

void TestTlsSettings::proposedPort_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("security");
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("expected");
    // Enum values travel through the data table as int and are cast back in proposedPort(), so the
    // enum types need not be declared to Qt's meta-type system.
    const int pop = int(MailProtocol::Pop3);
    const int smtp = int(MailProtocol::Smtp);
    QTest::newRow("pop ssl from 110") << pop << int(MailSecurity::Ssl) << QByteArray("110") << QByteArray("995");
    // For POP3, STARTTLS shares port 110 with the plain connection. SMTP has three different
    // ports: 25 for none, 465 for SSL and 587 for STARTTLS.
    QTest::newRow("pop starttls from 995")
        << pop << int(MailSecurity::StartTls) << QByteArray("995") << QByteArray("110");
    // Only a port that is standard for the protocol is replaced. 1995 is the user's own choice and
    // stays.
    QTest::newRow("pop own port kept") << pop << int(MailSecurity::Ssl) << QByteArray("1995") << QByteArray("1995");
    QTest::newRow("smtp ssl from 25") << smtp << int(MailSecurity::Ssl) << QByteArray("25") << QByteArray("465");
    QTest::newRow("smtp starttls from 465")
        << smtp << int(MailSecurity::StartTls) << QByteArray("465") << QByteArray("587");
    QTest::newRow("smtp none from 587") << smtp << int(MailSecurity::None) << QByteArray("587") << QByteArray("25");
    // 110 is standard for POP3 but not for SMTP, so here it counts as the user's own port.
    QTest::newRow("smtp 110 is not an smtp port")
        << smtp << int(MailSecurity::Ssl) << QByteArray("110") << QByteArray("110");
    QTest::newRow("not a number kept") << smtp << int(MailSecurity::Ssl) << QByteArray("abc") << QByteArray("abc");
}

void TestTlsSettings::proposedPort()
{
    QFETCH(int, protocol);
    QFETCH(int, security);
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, expected);
    QCOMPARE(ProposedPort(MailProtocol(protocol), MailSecurity(security), current), expected);
}

void TestTlsSettings::settingsCommand()
{
    writeIni(OldIni);
    // Returns the exit status and hands over the normal output only on request. The error text is
    // collected to keep it off the console and is then dropped.
    auto run = [](const QStringList& args, QString* out = nullptr) {
        QString o, e;
        QTextStream os(&o), es(&e);
        const int status = RunSettingsCommand(args, os, es);
        os.flush();
        if (out)
            *out = o;
        return status;
    };
    QCOMPARE(
        run({QStringLiteral("set"), QStringLiteral("Pop3.Security=ssl"), QStringLiteral("smtp.security=STARTTLS")}), 0);
    MailSettings s;
    LoadMailSettings(ini(), s);
    QCOMPARE(s.PopSecurity, MailSecurity::Ssl);
    QCOMPARE(s.SmtpSecurity, MailSecurity::StartTls);
    // The SMTP password came from the old Base64 form and has to survive a rewrite that only
    // changed the security.
    QCOMPARE(s.SmtpServerPassword, QByteArray("smtp-pw"));

    const QByteArray before = readIni();
    // Only a non-zero status is required here. What matters is that the file stays unchanged after
    // the refusal.
    QVERIFY(run({QStringLiteral("set"), QStringLiteral("Smtp.Security=tls")}) != 0);
    QCOMPARE(readIni(), before);

    QString out;
    QCOMPARE(run({QStringLiteral("show")}, &out), 0);
    // The port is still 110 after Pop3.Security=ssl: the command stores what it is told and does
    // not apply the proposed port.
    QVERIFY2(out.contains(QStringLiteral("[Pop3]\nServerName=pop.example.org\nServerPort=110\nServerUser=zhang\n"
                                         "ServerPassword=********\nSecurity=ssl\n")),
             qPrintable(out));
    // The word was typed in capitals but is stored and shown in lower case.
    QVERIFY2(out.contains(QStringLiteral("SMTPAuthenticationType=0\nSecurity=starttls\n")), qPrintable(out));
}

void TestTlsSettings::fingerprintSpelling_data()
{
    // The canonical form is upper-case hex with colons between the bytes: 32 bytes give 64 digits
    // and 31 colons, 95 characters.
    const QByteArray canonical = QByteArray(32, '\xab').toHex(':').toUpper();
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("canonical") << canonical << canonical;
    QTest::newRow("plain lower hex") << QByteArray(32, '\xab').toHex() << canonical;
    // 31 bytes make 62 digits, two short of the required 64.
    QTest::newRow("too short") << QByteArray(31, '\xab').toHex() << QByteArray();
    // The length is right at 64 characters, so this row fails on the characters alone.
    QTest::newRow("not hex") << QByteArray(64, 'z') << QByteArray();
    // QByteArray::fromHex() skips characters that are not hex, so decoding alone would yield 32
    // good bytes here. The row makes sure that the stray "-" is noticed.
    QTest::newRow("hex with junk") << QByteArray(QByteArray(32, '\xab').toHex() + "-") << QByteArray();
}

void TestTlsSettings::fingerprintSpelling()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    // An empty result means that the text is not a fingerprint.
    QCOMPARE(TrustedServers::normalizedFingerprint(text), expected);
}

void TestTlsSettings::trustedServersStore()
{
    const QByteArray a = QByteArray(32, '\x01').toHex(':').toUpper();
    const QByteArray b = QByteArray(32, '\x02').toHex(':').toUpper();
    // In a new home nothing is trusted, and an unknown server gives an empty optional.
    QVERIFY(!TrustedServers::fingerprint(QStringLiteral("mail.example.org"), 995));

    // An entry is found by host and port together, with the case of the host ignored: stored as
    // "Mail.Example.org", it is found again as "MAIL.example.org".
    TrustedServers::trust(QStringLiteral("Mail.Example.org"), 995, a);
    TrustedServers::trust(QStringLiteral("mail.example.org"), 465, b);
    QCOMPARE(TrustedServers::fingerprint(QStringLiteral("MAIL.example.org"), 995), std::optional<QByteArray>(a));
    QCOMPARE(TrustedServers::fingerprint(QStringLiteral("mail.example.org"), 465), std::optional<QByteArray>(b));
    QVERIFY(!TrustedServers::fingerprint(QStringLiteral("mail.example.org"), 110)); // per port

    // Trusting anew replaces the entry of that server and keeps the others.
    TrustedServers::trust(QStringLiteral("mail.example.org"), 995, b);
    QCOMPARE(TrustedServers::fingerprint(QStringLiteral("mail.example.org"), 995), std::optional<QByteArray>(b));
    QCOMPARE(TrustedServers::fingerprint(QStringLiteral("mail.example.org"), 465), std::optional<QByteArray>(b));
    QFile file(TrustedServers::path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Three calls to trust() leave two lines, one for port 995 and one for 465, because the third
    // call replaced the first entry instead of adding another.
    QCOMPARE(file.readAll().count('\n'), 2);

    // A host that would break the line format is not stored.
    QVERIFY_THROWS_EXCEPTION(VelmoraError, TrustedServers::trust(QStringLiteral("bad host"), 995, a));
}

QTEST_GUILESS_MAIN(TestTlsSettings)
#include "tst_tlssettings.moc"
