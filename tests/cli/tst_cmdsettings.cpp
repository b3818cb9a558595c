/*
 * Calls RunSettingsCommand() inside the test process with string streams and checks the exit
 * status, both outputs and the Mail.ini that results. Before each test init() supplies a fresh
 * home and a fresh configuration directory, so a test starts without a Mail.ini unless it writes
 * one. What a command stored is checked twice: as raw bytes, for layout, encoding and the absence
 * of clear passwords, and through LoadMailSettings(), for the values the program would use. Failed
 * commands must also leave the file as it was.
 */
#include "cli/cmd_settings.h"
#include "mail/mailsettings.h"
#include "tests/support/testhome.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <iostream>
#include <sstream>

// `velmora settings`: the same Mail.ini as the settings page, and never a password in clear.
class TestCmdSettings : public QObject {
    Q_OBJECT

private slots:
    void init();
    void showMasksPasswords();
    void setWritesLikeTheSaveButton();
    void setKeepsWhatItIsNotTold();
    void passwordFromStandardInput();
    void refusals_data();
    void refusals();
    void unreadablePasswordMustBeGivenAgain();

private:
    struct Result {
        int status;
        QString out;
        QString err;
    };
    Result run(const QStringList& args) const;
    QByteArray iniBytes() const;
    void writeIni(const QByteArray& bytes) const;

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<QTemporaryDir> m_config;
};

void TestCmdSettings::init()
{
    m_home = std::make_unique<TestHome>();
    m_config = std::make_unique<QTemporaryDir>();
    // The key that protects stored passwords depends on this directory:
    // unreadablePasswordMustBeGivenAgain() makes them unreadable just by changing the variable.
    // Setting it here also keeps the tests off the real user's configuration.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
}

TestCmdSettings::Result TestCmdSettings::run(const QStringList& args) const
{
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    const int status = RunSettingsCommand(args, outStream, errStream);
    // Both streams are flushed so that the strings are complete before they are copied into the
    // result.
    outStream.flush();
    errStream.flush();
    return {status, out, err};
}

QByteArray TestCmdSettings::iniBytes() const
{
    QFile file(MailIniPath());
    // A missing file and an empty one both give an empty array; tests that care about the
    // difference use QFile::exists().
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestCmdSettings::writeIni(const QByteArray& bytes) const
{
    QFile file(MailIniPath());
    // QVERIFY returns from this helper only. A failed open is recorded, but the calling test
    // carries on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void TestCmdSettings::showMasksPasswords()
{
    // No Mail.ini exists yet, so the values shown are the defaults: ports 110 and 25,
    // authentication on.
    Result r = run({"show"});
    QCOMPARE(r.status, 0);
    QVERIFY(r.out.contains("ServerPort=110\n"));
    QVERIFY(r.out.contains("ServerPort=25\n"));
    QVERIFY(r.out.contains("SMTPAuthenticationType=1\n"));
    QVERIFY(r.out.contains("ServerPassword=********\n"));
    // The default password is masked just like one the user has set.
    QVERIFY(!r.out.contains(QString::fromLatin1(MailDefaults::ServerPassword)));
    QVERIFY(!QFile::exists(MailIniPath())); // showing writes nothing

    r = run({"set", "--help"});
    QCOMPARE(r.status, 0);
    QVERIFY(r.out.contains("Smtp.SMTPAuthenticationType"));

    QCOMPARE(run({"set", "Pop3.ServerPassword=Hunter2", "Smtp.ServerPassword="}).status, 0);
    r = run({"show"});
    QVERIFY(!r.out.contains("Hunter2") && !r.err.contains("Hunter2"));
    // An empty password is shown as empty, not as asterisks, so the user can tell that none is
    // set.
    QVERIFY(r.out.contains("[Smtp]\nServerName=smtp.example.com\nServerPort=25\nServerUser=your_login\n"
                           "ServerPassword=\n"));
}

void TestCmdSettings::setWritesLikeTheSaveButton()
{
    const Result r =
        run({"set", QStringLiteral("Pop3.ServerName=pop.中文.cn"), "Pop3.ServerPort=0110", "pop3.serverpassword=s3cret",
             "Smtp.SMTPAuthenticationType=0", "Email.PersonalEmail=me@example.org"});
    // The mixed spelling is deliberate: "pop3.serverpassword" shows that key names are matched
    // without regard to case.
    QCOMPARE(r.status, 0);
    const QByteArray bytes = iniBytes();
    QVERIFY(!bytes.contains("s3cret"));
    // The file is GBK with CRLF line ends: 中文 becomes D6 D0 CE C4. The port stays "0110" as typed,
    // and only loading turns it into 110.
    QVERIFY(bytes.contains("[Pop3]\r\nServerName=pop.\xd6\xd0\xce\xc4.cn\r\nServerPort=0110\r\n"));
    QVERIFY(bytes.contains("\r\nSMTPAuthenticationType=0\r\n"));

    MailSettings s;
    LoadMailSettings(MailIniPath(), s);
    QCOMPARE(s.PopServerPort, 110);
    QCOMPARE(s.PopServerPassword, QByteArray("s3cret"));
    // A password the command did not name keeps its default.
    QCOMPARE(s.SmtpServerPassword, MailDefaults::ServerPassword);
    QVERIFY(!s.SmtpAuthentication);
    QCOMPARE(s.PersonalEmail, QByteArray("me@example.org"));
}

void TestCmdSettings::setKeepsWhatItIsNotTold()
{
    // A port that does not load can still be mended from the command line; other text stays as stored.
    writeIni("[Pop3]\r\nServerName=kept\r\nServerPort=abc\r\nServerPassword=b2xk\r\n[Smtp]\r\nServerPort=0025\r\n"
             "[Extra]\r\nA=1\r\n");
    // "abc" is not a port, so loading fails and show returns 1. The set below succeeds because it
    // replaces the very value that could not be loaded.
    QCOMPARE(run({"show"}).status, 1);
    QCOMPARE(run({"set", "Pop3.ServerPort=995"}).status, 0);
    const QByteArray bytes = iniBytes();
    QVERIFY(bytes.contains("ServerName=kept\r\nServerPort=995\r\n"));
    // "0025" would load as 25, yet it is written back as it stood, and so is the section the
    // program does not know.
    QVERIFY(bytes.contains("[Smtp]\r\nServerPort=0025\r\n"));
    QVERIFY(bytes.contains("[Extra]\r\nA=1\r\n"));
    MailSettings s;
    LoadMailSettings(MailIniPath(), s);
    QCOMPARE(s.PopServerPassword, QByteArray("old")); // the earlier form, now protected
    // The Base64 form is gone even though only a port was set: saving rewrites the stored
    // passwords in protected form.
    QVERIFY(!bytes.contains("b2xk"));
}

void TestCmdSettings::passwordFromStandardInput()
{
    std::istringstream input("from stdin\r\n");
    // std::cin belongs to the whole process, so its buffer is put back before the first check. A
    // failing QCOMPARE returns at once and would leave std::cin pointing at a destroyed stream.
    auto* saved = std::cin.rdbuf(input.rdbuf());
    const Result r = run({"set", "Smtp.ServerPassword=-"});
    std::cin.rdbuf(saved);
    QCOMPARE(r.status, 0);
    MailSettings s;
    LoadMailSettings(MailIniPath(), s);
    // The line end, CR included, is cut off, while the blank inside the password stays.
    QCOMPARE(s.SmtpServerPassword, QByteArray("from stdin"));
}

void TestCmdSettings::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::newRow("no verb") << QStringList() << 2;
    QTest::newRow("unknown verb") << QStringList{"list"} << 2;
    QTest::newRow("set nothing") << QStringList{"set"} << 2;
    QTest::newRow("unknown key") << QStringList{"set", "Pop3.Timeout=5"} << 2;
    QTest::newRow("no =") << QStringList{"set", "Pop3.ServerName"} << 2;
    // A line break in a value would let it start a new section in the file.
    QTest::newRow("line break") << QStringList{"set", "Pop3.ServerName=a\n[Smtp]"} << 2;
    // Status 1, not 2: the command and the key are well formed, and only the value is refused.
    QTest::newRow("auth not a number") << QStringList{"set", "Smtp.SMTPAuthenticationType=yes"} << 1;
}

void TestCmdSettings::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    const Result r = run(args);
    QCOMPARE(r.status, status);
    QVERIFY(!r.err.isEmpty());
    // A refused command must not create the file, not even with defaults.
    QVERIFY(!QFile::exists(MailIniPath()));
}

void TestCmdSettings::unreadablePasswordMustBeGivenAgain()
{
    QCOMPARE(run({"set", "Pop3.ServerPassword=mine", "Smtp.ServerPassword=mine too"}).status, 0);
    const QByteArray before = iniBytes();
    QTemporaryDir otherUser;
    // A new, empty configuration directory stands for another user: Mail.ini is still there, but
    // the key that sealed its passwords is not.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(otherUser.path()));

    // Even a change that touches no password is refused while stored passwords cannot be read. The
    // message names the key to give again, and the file stays byte for byte the same.
    Result r = run({"set", "Email.PersonalEmail=x@y"});
    QCOMPARE(r.status, 1);
    QVERIFY(r.err.contains("Pop3.ServerPassword"));
    QCOMPARE(iniBytes(), before);

    r = run({"set", "Pop3.ServerPassword=new", "Smtp.ServerPassword=new"});
    QCOMPARE(r.status, 1); // the IMAP password was sealed with the lost key as well
    QVERIFY(r.err.contains("Imap.ServerPassword"));
    QCOMPARE(iniBytes(), before);
    // Only when all three passwords are given anew does nothing depend on the lost key, and the
    // save goes through.
    QCOMPARE(run({"set", "Pop3.ServerPassword=new", "Smtp.ServerPassword=new", "Imap.ServerPassword=new"}).status, 0);
    MailSettings s;
    LoadMailSettings(MailIniPath(), s);
    QCOMPARE(s.PopServerPassword, QByteArray("new"));
}

QTEST_GUILESS_MAIN(TestCmdSettings)
#include "tst_cmdsettings.moc"
