// `velmora send` and `velmora receive` over TLS: the CA file for one run, and a certificate that
// fails verification trusted only by its fingerprint, then remembered.
#include "mail/mailsettings.h"
#include "tests/support/mailstack.h"
#include "tests/support/runcli.h"
#include "tests/support/tlstestcard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Runs send and receive against the TLS ports of the test mail servers, whose certificate
// authority the system does not know. Each test makes a fresh home folder, writes mail settings
// into it and then starts the program with that home, so trust remembered in one test cannot help
// another. Running servers are a precondition: the setup step loads their description and makes
// the card that the send tests mail. Deliveries are checked in the real mailbox, which each test
// empties first so that message counts start at zero.
class TestCliTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sendTrustsOnlyTheConfirmedFingerprint();
    void sendWithCaFile();
    void receiveWithCaFile();

private:
    // Mail.ini of the given home: SMTP as user 0 to port in the given security.
    void writeSettings(const QTemporaryDir& home, int smtpPort, MailSecurity smtpSecurity) const;
    // Returns the exit code. err is always written and must not be null; out may be left out when
    // standard output is of no interest.
    int velmora(const QTemporaryDir& home, const QStringList& args, QByteArray* err, QByteArray* out = nullptr) const;

    // Empty until initTestCase has loaded it; the tests and helpers dereference it without
    // checking.
    std::optional<MailStack> m_stack;
    // Lives as long as the test object, because m_card points to a file inside it.
    QTemporaryDir m_scratch;
    QString m_card;
};

void TestCliTls::initTestCase()
{
    m_stack = MailStack::load();
    // A failure in initTestCase makes Qt Test skip the test functions, so none of them gets to use
    // the empty m_stack.
    if (!m_stack)
        QFAIL("mail servers not running");
    QVERIFY(m_scratch.isValid());
    TestCardMessage(m_scratch, "a@velmora.test", "b@velmora.test"); // writes card.obn
    m_card = m_scratch.filePath(QStringLiteral("card.obn"));
}

void TestCliTls::writeSettings(const QTemporaryDir& home, int smtpPort, MailSecurity smtpSecurity) const
{
    // User 0 is both the sender and the owner of the POP3 mailbox. The send tests deliver to user
    // 1, so the two directions do not mix.
    const QString user = m_stack->users[0];
    MailPageValues v;
    v.popServer = m_stack->host.toLatin1();
    v.popPort = QByteArray::number(m_stack->pop3sPort);
    v.popAccount = user.toLatin1();
    v.popPassword = m_stack->password(user).toUtf8();
    v.popSecurity = MailSecurity::Ssl;
    v.email = m_stack->address(user).toLatin1();
    v.smtpServer = m_stack->host.toLatin1();
    v.smtpPort = QByteArray::number(smtpPort);
    v.smtpAccount = user.toLatin1();
    v.smtpPassword = m_stack->password(user).toUtf8();
    v.smtpSecurity = smtpSecurity;
    // The password key lives under the config home the program will use.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    MailSettings ignored;
    // The environment variable has to be set before this call, since saving the password uses the
    // key under that folder. The settings object filled here is not read afterwards; the child
    // process loads Mail.ini itself.
    SaveMailSettings(home.filePath(QStringLiteral("Mail.ini")), v, ignored);
}

int TestCliTls::velmora(const QTemporaryDir& home, const QStringList& args, QByteArray* err, QByteArray* out) const
{
    CliOptions options;
    options.home = home.path();
    // Must be the same folder that writeSettings put into XDG_CONFIG_HOME, or the program would
    // look for the password key in another place.
    options.configHome = home.filePath(QStringLiteral("config"));
    const CliRun run = runCli(args, options);
    *err = run.err;
    if (out)
        *out = run.out;
    return run.exitCode;
}

void TestCliTls::sendTrustsOnlyTheConfirmedFingerprint()
{
    // A new home holds no remembered fingerprint, which the first refusal below depends on.
    QTemporaryDir home;
    const int port = m_stack->smtpsPort;
    writeSettings(home, port, MailSecurity::Ssl);
    const QString to = m_stack->users[1];
    m_stack->clearMailbox(to);
    const QStringList send{QStringLiteral("send"), QStringLiteral("--to"), m_stack->address(to), m_card};

    // The test CA is in no system store: refused, with the fingerprint to check.
    QByteArray err;
    QCOMPARE(velmora(home, send, &err), 1);
    QVERIFY2(err.contains(QStringLiteral("无法建立安全连接 %1:%2").arg(m_stack->host).arg(port).toUtf8()),
             err.constData());
    // Matches 31 pairs of hex digits with a colon and one last pair: 32 bytes, the length of a
    // SHA-256 digest, written in 95 characters. The inner group does not capture, so captured(1)
    // is the complete fingerprint, ready to be passed back as the option's value.
    const auto match = QRegularExpression(QStringLiteral("--trust-fingerprint ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})"))
                           .match(QString::fromUtf8(err));
    QVERIFY2(match.hasMatch(), err.constData());
    const QString fingerprint = match.captured(1);

    // A fingerprint that is not this certificate's trusts nothing; a malformed one is refused.
    QCOMPARE(velmora(home, send + QStringList{QStringLiteral("--trust-fingerprint"), QString(64, u'a')}, &err), 1);
    // This value cannot be a digest at all, so the message says so. The 64 letters in the run
    // before are well formed, 32 bytes without colons, and simply do not match the certificate.
    QCOMPARE(velmora(home, send + QStringList{QStringLiteral("--trust-fingerprint"), QStringLiteral("xyz")}, &err), 1);
    QVERIFY2(err.contains("is not a SHA-256 fingerprint"), err.constData());
    // Covers the three refused runs together: had one of them sent the card, it would arrive
    // within this short wait. The wait is 300 ms because it runs out in full when the test passes.
    QVERIFY(!m_stack->waitForMessages(to, 1, 300));

    QCOMPARE(velmora(home, send + QStringList{QStringLiteral("--trust-fingerprint"), fingerprint}, &err), 0);
    QVERIFY(m_stack->waitForMessages(to, 1, 10000));
    // Remembered for this server: the next run needs no option.
    QCOMPARE(velmora(home, send, &err), 0);
    // The mailbox is not emptied between the two successful runs, so the second delivery brings
    // the total to 2.
    QVERIFY(m_stack->waitForMessages(to, 2, 10000));
}

void TestCliTls::sendWithCaFile()
{
    QTemporaryDir home;
    // This port insists on STARTTLS: the connection begins in plain text and the certificate is
    // checked on the upgrade, a different path from the TLS-from-the-start port of the fingerprint
    // test.
    writeSettings(home, m_stack->smtpStarttlsRequiredPort, MailSecurity::StartTls);
    const QString to = m_stack->users[1];
    m_stack->clearMailbox(to);
    QByteArray err;
    QCOMPARE(velmora(home,
                     {QStringLiteral("send"), QStringLiteral("--ca-file"), m_stack->caFile, QStringLiteral("--to"),
                      m_stack->address(to), m_card},
                     &err),
             0);
    QVERIFY(m_stack->waitForMessages(to, 1, 10000));
    // The CA file is for that run only.
    QCOMPARE(velmora(home, {QStringLiteral("send"), QStringLiteral("--to"), m_stack->address(to), m_card}, &err), 1);
    // A CA file that does not exist must make the run fail, not be passed over in silence.
    QCOMPARE(velmora(home,
                     {QStringLiteral("send"), QStringLiteral("--ca-file"), home.filePath(QStringLiteral("none.pem")),
                      QStringLiteral("--to"), m_stack->address(to), m_card},
                     &err),
             1);
}

void TestCliTls::receiveWithCaFile()
{
    QTemporaryDir home;
    writeSettings(home, m_stack->smtpsPort, MailSecurity::Ssl); // and POP3S for the same user
    const QString user = m_stack->users[0];
    m_stack->clearMailbox(user);
    const CardMessage card = TestCardMessage(m_scratch, "a@velmora.test", m_stack->address(user).toLatin1());
    // Delivered once; the refused run below must leave the message in place for the run that
    // follows.
    QVERIFY(m_stack->deliver(user, cardMessageText(card, QDateTime::currentDateTime())));

    QByteArray err;
    QByteArray out;
    QVERIFY(velmora(home, {QStringLiteral("receive"), QStringLiteral("--json")}, &err, &out) != 0);
    QVERIFY2(err.contains(QStringLiteral("无法建立安全连接 %1:%2").arg(m_stack->host).arg(m_stack->pop3sPort).toUtf8()),
             err.constData());
    // receive offers the same way out as send: the error names the option together with the
    // fingerprint to check.
    QVERIFY2(err.contains("--trust-fingerprint "), err.constData());

    QCOMPARE(
        velmora(home,
                {QStringLiteral("receive"), QStringLiteral("--ca-file"), m_stack->caFile, QStringLiteral("--json")},
                &err, &out),
        0);
    // Output that is not JSON parses to an empty array, so the size check below catches that case
    // as well.
    const QJsonArray rows = QJsonDocument::fromJson(out).array();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().toObject()[QStringLiteral("subject")].toString(), QStringLiteral("张三"));
}

// Uses an application object without a GUI, so it runs where there is no display.
QTEST_GUILESS_MAIN(TestCliTls)
#include "tst_clitls.moc"
