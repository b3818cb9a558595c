// Sending cards over SMTPS and STARTTLS through the test Postfix, with the certificate checks:
// a certificate for another name, a server without STARTTLS, trusted and changed certificates.
#include "cardmail/retrievedmessage.h"
#include "mail/secureconnection.h"
#include "mail/smtpsession.h"
#include "mail/trustedservers.h"
#include "tests/support/mailstack.h"
#include "tests/support/tlstestcard.h"

#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

namespace {
// Matches by prefix because the lines counted carry a varying rest, such as the host name after
// EHLO.
qsizetype countStarting(const QByteArrayList& lines, const QByteArray& prefix)
{
    return std::count_if(lines.begin(), lines.end(), [&](const QByteArray& l) { return l.startsWith(prefix); });
}
} // namespace

class TestSmtpTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void sendsCard_data();
    void sendsCard();
    void refusesServer_data();
    void refusesServer();
    void serverWithoutStartTls();
    void trustedCertificate();

private:
    // Carries what the tests need out of send(), whose session is gone when it returns.
    struct Result {
        bool ok = false;
        QString error;
        QByteArrayList trace;
        std::optional<RefusedCertificate> certificate; // the failure's refused certificate
    };
    Result send(int port, MailSecurity security, const QString& to);

    std::optional<MailStack> m_stack;
    QTemporaryDir m_dir;
    // Stands in for the user's configuration folder, so the list of trusted servers written here
    // never touches the real one.
    QTemporaryDir m_config;
};

void TestSmtpTls::initTestCase()
{
    m_stack = MailStack::load();
    if (!m_stack)
        QFAIL("mail servers not running");
    QVERIFY(m_dir.isValid() && m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    // With the test authority accepted, a certificate for the right name passes, and the ports
    // with another name are refused for the name alone.
    TlsPolicy::addCaFile(m_stack->caFile);
}

// Runs before every test function and every data row. trustedCertificate stores trust for a port
// that refusesServer expects to be refused, so a list left behind would make the result depend on
// the order of tests.
void TestSmtpTls::init()
{
    QFile::remove(TrustedServers::path());
}

// Sends one test card from the first account to the given address and waits for the session to
// become idle. A failure is returned and not asserted, because several callers expect one.
TestSmtpTls::Result TestSmtpTls::send(int port, MailSecurity security, const QString& to)
{
    const QString user = m_stack->users[0];
    const SmtpServer server{m_stack->host, quint16(port), user.toUtf8(), m_stack->password(user).toUtf8(),
                            true,          security};
    const CardMessage message = TestCardMessage(m_dir, m_stack->address(user).toLatin1(), to.toLatin1());
    Result result;
    SmtpSession session;
    session.setTraceSink([&](const QByteArray& line) { result.trace.append(line); });
    QSignalSpy finished(&session, &SmtpSession::finished);
    QSignalSpy failed(&session, &SmtpSession::failed);
    session.send(server, cardEnvelope(message), cardMessageText(message, QDateTime::currentDateTime()));
    // If time runs out, this text stands in for the missing failure signal, and ok stays false
    // because finished never came.
    if (!QTest::qWaitFor([&] { return !session.isBusy(); }, 30000))
        result.error = QStringLiteral("the send did not end");
    // Exactly one finished and no failed: a session that reported both, or finished twice, doesn't
    // count as a success.
    result.ok = finished.size() == 1 && failed.isEmpty();
    if (!failed.isEmpty())
        result.error = failed.first().first().toString();
    // Read while the session still exists. It stays empty when the send succeeded or the failure
    // offers no certificate to trust.
    result.certificate = session.failure().certificate;
    return result;
}

void TestSmtpTls::sendsCard_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<int>("security");
    // The enum is stored as an int, which needs no meta-type declaration, and is cast back in the
    // test.
    QTest::newRow("SMTPS") << "smtps" << int(MailSecurity::Ssl);
    QTest::newRow("STARTTLS offered") << "smtp" << int(MailSecurity::StartTls);
    QTest::newRow("STARTTLS required") << "required" << int(MailSecurity::StartTls);
}

void TestSmtpTls::sendsCard()
{
    QFETCH(QString, portName);
    QFETCH(int, security);
    // A name other than the first two falls through to the port that demands STARTTLS, so a new
    // row with a new port name needs a branch here.
    const int port = portName == QLatin1String("smtps")  ? m_stack->smtpsPort
                     : portName == QLatin1String("smtp") ? m_stack->smtpPort
                                                         : m_stack->smtpStarttlsRequiredPort;
    const QString to = m_stack->users[1];
    m_stack->clearMailbox(to);
    const Result r = send(port, MailSecurity(security), m_stack->address(to));
    QVERIFY2(r.ok, qPrintable(r.error + QLatin1Char('\n') + QString::fromUtf8(r.trace.join('\n'))));

    if (MailSecurity(security) == MailSecurity::StartTls) {
        // The login comes only after the upgrade, and EHLO is sent again under TLS.
        const qsizetype upgrade = r.trace.indexOf("C: STARTTLS");
        QVERIFY(upgrade > 0);
        // indexOf gives -1 for a missing line, so this fails both when the login came too early
        // and when there was none.
        QVERIFY(r.trace.indexOf("C: AUTH LOGIN") > upgrade);
        QCOMPARE(countStarting(r.trace, "C: EHLO "), 2);
    }
    // The message must also arrive and be recognised as a card, which shows that the encrypted
    // connection didn't change its text.
    QVERIFY(m_stack->waitForMessages(to, 1, 10000));
    const RetrievedMessage received = ParseRetrievedMessage(m_stack->messages(to).constFirst());
    QVERIFY(received.isCardMessage());
    QCOMPARE(received.subject, Gbk::fromUnicode(QStringLiteral("张三")));
}

void TestSmtpTls::refusesServer_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("reason");
    const QString nameMismatch = QStringLiteral("host name did not match");
    QTest::newRow("SMTPS, other name") << "smtpsWrong" << int(MailSecurity::Ssl) << nameMismatch;
    QTest::newRow("STARTTLS, other name") << "smtpWrong" << int(MailSecurity::StartTls) << nameMismatch;
    // TLS asked for on a port that speaks plain SMTP: no plain session instead.
    QTest::newRow("SSL on a plain port") << "smtp" << int(MailSecurity::Ssl) << QString();
}

// A refused server must see neither the login nor the sender, and the mailbox must stay empty. The
// trace shows the first two, the mailbox the last.
void TestSmtpTls::refusesServer()
{
    QFETCH(QString, portName);
    QFETCH(int, security);
    QFETCH(QString, reason);
    const int port = portName == QLatin1String("smtpsWrong")  ? m_stack->smtpsWrongCertPort
                     : portName == QLatin1String("smtpWrong") ? m_stack->smtpWrongCertPort
                                                              : m_stack->smtpPort;
    const QString to = m_stack->users[1];
    m_stack->clearMailbox(to);
    const Result r = send(port, MailSecurity(security), m_stack->address(to));
    QVERIFY(!r.ok);
    const QString where = QStringLiteral("无法建立安全连接 %1:%2：").arg(m_stack->host).arg(port);
    QVERIFY2(r.error.startsWith(where), qPrintable(r.error));
    // The row for the plain port leaves the reason empty, which any text contains, so only the
    // start of its message is checked.
    QVERIFY2(r.error.contains(reason, Qt::CaseInsensitive), qPrintable(r.error));
    QVERIFY(!r.trace.contains("C: AUTH LOGIN"));
    QCOMPARE(countStarting(r.trace, "C: MAIL FROM"), 0);
    // Here running out of time is the expected result: a message arriving within half a second
    // fails the test.
    QVERIFY(!m_stack->waitForMessages(to, 1, 500));
}

void TestSmtpTls::serverWithoutStartTls()
{
    // The peer offers AUTH LOGIN but not STARTTLS. A client that carried on without encryption
    // would therefore have a login to use, and its lines would show up in peer.lines.
    PlainPeer peer("220 peer.test ESMTP",
                   {{"EHLO", "250-peer.test\r\n250-AUTH LOGIN\r\n250 8BITMIME"}, {"QUIT", "221 Bye"}});
    const SmtpServer server{QStringLiteral("127.0.0.1"), peer.port(), "user", "secret", true, MailSecurity::StartTls};
    SmtpSession session;
    QSignalSpy failed(&session, &SmtpSession::failed);
    session.send(server, {"a@velmora.test", {"b@velmora.test"}}, "Subject: x\r\n\r\nbody\r\n");
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("无法建立安全连接 127.0.0.1:%1：服务器不支持 STARTTLS").arg(peer.port()));
    QVERIFY(QTest::qWaitFor([&] { return !session.isBusy(); }, 5000));
    // Nothing after EHLO but the goodbye: no login, no mail in plain text.
    QTRY_COMPARE_WITH_TIMEOUT(peer.lines.size(), 2, 5000);
    QVERIFY(peer.lines[0].startsWith("EHLO "));
    QCOMPARE(peer.lines[1], QByteArray("QUIT"));
}

// Goes through the life of a trust decision on one port: refused, trusted, accepted, then refused
// again once the stored fingerprint no longer matches. In between, a second port shows how far the
// trust reaches.
void TestSmtpTls::trustedCertificate()
{
    const int port = m_stack->smtpsWrongCertPort;
    const QString to = m_stack->users[1];
    m_stack->clearMailbox(to);
    const Result first = send(port, MailSecurity::Ssl, m_stack->address(to));
    QVERIFY(!first.ok);
    const auto refused = first.certificate;
    QVERIFY(refused);
    QCOMPARE(refused->host, m_stack->host);
    QCOMPARE(refused->port, quint16(port));
    // Thirty-two bytes as pairs of hex digits with one separator between neighbours: 64 digits and
    // 31 separators make 95 characters.
    QCOMPARE(refused->fingerprint.size(), 32 * 3 - 1);

    // Trusted by the user: this certificate is accepted from now on, for this server only.
    TrustedServers::trust(m_stack->host, quint16(port), refused->fingerprint);
    const Result trusted = send(port, MailSecurity::Ssl, m_stack->address(to));
    QVERIFY2(trusted.ok, qPrintable(trusted.error));
    QVERIFY(m_stack->waitForMessages(to, 1, 10000));
    // Same host, different port: trust is kept per host and port, so the entry just stored must
    // not help here.
    const Result other = send(m_stack->smtpWrongCertPort, MailSecurity::StartTls, m_stack->address(to));
    QVERIFY(!other.ok);
    const auto otherPort = other.certificate;
    // The certificate offered for trust has to name the port that was refused now, not the one
    // trusted before.
    QVERIFY(otherPort && otherPort->port == quint16(m_stack->smtpWrongCertPort));

    // Another certificate where the trusted one was: refused, and said so.
    TrustedServers::trust(m_stack->host, quint16(port), QByteArray(32, '\x5a').toHex());
    // The server hasn't changed; the entry stored for it was overwritten with a made-up
    // fingerprint, so its real certificate now looks like a replacement.
    const Result changed = send(port, MailSecurity::Ssl, m_stack->address(to));
    QVERIFY(!changed.ok);
    QVERIFY2(changed.error.contains(QStringLiteral("证书已更改")), qPrintable(changed.error));
    // The message has to show the fingerprint the server presents now, the same one seen at the
    // first refusal, so that the user can compare it.
    QVERIFY2(changed.error.contains(QString::fromLatin1(refused->fingerprint)), qPrintable(changed.error));
    QVERIFY(!changed.certificate); // nothing to offer for trust: it is a change
}

QTEST_GUILESS_MAIN(TestSmtpTls)
#include "tst_smtptls.moc"
