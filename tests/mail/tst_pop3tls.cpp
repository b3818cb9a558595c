// Receiving cards over POP3S and POP3 with STLS from the test Dovecot, with the certificate
// checks: a certificate for another name, a server without STLS, trusted and changed certificates.
#include "mail/pop3client.h"
#include "mail/secureconnection.h"
#include "mail/trustedservers.h"
#include "tests/support/mailstack.h"
#include "tests/support/tlstestcard.h"

#include <QTemporaryDir>
#include <QtTest>

// All tests share one mailbox on a running server. Before each test function and each data row,
// init() puts back the same start: no trusted certificates and exactly one card waiting.
class TestPop3Tls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void receivesCard_data();
    void receivesCard();
    void refusesServer_data();
    void refusesServer();
    void serverWithoutStls_data();
    void serverWithoutStls();
    void trustedCertificate();

private:
    // Runs one receive as the mailbox's owner; true when it ended within the time.
    bool receive(Pop3Client& client, int port, MailSecurity security) const;
    void deliverCard(const QString& user) const;

    // Empty until initTestCase() has loaded it. If that fails, Qt Test runs none of the test
    // functions, so they use it without checking.
    std::optional<MailStack> m_stack;
    QTemporaryDir m_dir;
    QTemporaryDir m_config;
    QString m_user;
};

void TestPop3Tls::initTestCase()
{
    m_stack = MailStack::load();
    // QFAIL leaves the function, so the lines below never dereference an empty optional.
    if (!m_stack)
        QFAIL("mail servers not running");
    QVERIFY(m_dir.isValid() && m_config.isValid());
    // Qt takes the configuration directory from this variable on Linux. It is set before the first
    // lookup of the trust file, so that init() does not remove the one in the user's own
    // configuration.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    // receivesCard() starts without trusted entries, so the servers' certificates have to verify
    // through this CA.
    TlsPolicy::addCaFile(m_stack->caFile);
    m_user = m_stack->users[2];
}

void TestPop3Tls::init()
{
    // An entry left by trustedCertificate() would let a server with the wrong name be accepted in
    // a later run of another test.
    QFile::remove(TrustedServers::path());
    // Clearing has to come before delivering: the tests expect exactly one message.
    m_stack->clearMailbox(m_user);
    deliverCard(m_user);
}

void TestPop3Tls::deliverCard(const QString& user) const
{
    const CardMessage message = TestCardMessage(m_dir, "a@velmora.test", m_stack->address(user).toLatin1());
    QVERIFY(m_stack->deliver(user, cardMessageText(message, QDateTime::currentDateTime())));
}

bool TestPop3Tls::receive(Pop3Client& client, int port, MailSecurity security) const
{
    client.setSettings({m_stack->host, quint16(port), m_user.toUtf8(), m_stack->password(m_user).toUtf8(), security});
    // The spy must exist before receive() starts, or an early signal would be missed.
    QSignalSpy finished(&client, &Pop3Client::finished);
    client.receive();
    // wait() notices only signals that come after it is called, so a receive that ended at once is
    // recognised by the spy's list. Without that check it would wait the full 30 seconds and
    // return false.
    return !finished.isEmpty() || finished.wait(30000);
}

void TestPop3Tls::receivesCard_data()
{
    QTest::addColumn<bool>("implicit");
    QTest::newRow("POP3S") << true;
    QTest::newRow("STLS") << false;
}

void TestPop3Tls::receivesCard()
{
    QFETCH(bool, implicit);
    Pop3Client client;
    QVERIFY(implicit ? receive(client, m_stack->pop3sPort, MailSecurity::Ssl)
                     : receive(client, m_stack->pop3Port, MailSecurity::StartTls));
    // Compared first, so that a failed run prints the client's own error text instead of just a
    // wrong outcome.
    QCOMPARE(client.errorText(), QString());
    QCOMPARE(client.outcome(), Pop3Client::Outcome::Completed);
    QCOMPARE(client.messages().size(), size_t(1));
    QVERIFY(client.messages().front().isCardMessage());
    // The subject is held as GBK bytes, so the expected name is converted before comparing.
    QCOMPARE(client.messages().front().subject, Gbk::fromUnicode(QStringLiteral("张三")));
}

void TestPop3Tls::refusesServer_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("reason");
    const QString nameMismatch = QStringLiteral("host name did not match");
    QTest::newRow("POP3S, other name") << "pop3sWrong" << int(MailSecurity::Ssl) << nameMismatch;
    QTest::newRow("STLS, other name") << "pop3Wrong" << int(MailSecurity::StartTls) << nameMismatch;
    // TLS asked for on a port that speaks plain POP3: reported, not ended quietly, never plain.
    QTest::newRow("SSL on a plain port") << "pop3" << int(MailSecurity::Ssl) << QString();
}

void TestPop3Tls::refusesServer()
{
    QFETCH(QString, portName);
    QFETCH(int, security);
    QFETCH(QString, reason);
    // A name other than the two wrong-certificate ones selects the plain POP3 port, which is how
    // the "pop3" row gets there.
    const int port = portName == QLatin1String("pop3sWrong")  ? m_stack->pop3sWrongCertPort
                     : portName == QLatin1String("pop3Wrong") ? m_stack->pop3WrongCertPort
                                                              : m_stack->pop3Port;
    Pop3Client client;
    QVERIFY(receive(client, port, MailSecurity(security)));
    QCOMPARE(client.outcome(), Pop3Client::Outcome::Failed);
    // The message has to name the host and the port that were tried; the reason follows after the
    // colon.
    const QString where = QStringLiteral("无法建立安全连接 %1:%2：").arg(m_stack->host).arg(port);
    QVERIFY2(client.errorText().startsWith(where), qPrintable(client.errorText()));
    QVERIFY2(client.errorText().contains(reason, Qt::CaseInsensitive), qPrintable(client.errorText()));
    // init() has delivered a card, so an empty list shows that the refusal came before anything
    // was fetched.
    QVERIFY(client.messages().empty());
}

void TestPop3Tls::serverWithoutStls_data()
{
    QTest::addColumn<QByteArray>("capa");
    QTest::newRow("CAPA without STLS") << QByteArray("+OK\r\nUSER\r\nUIDL\r\n.");
    // A server that refuses CAPA is treated like one that does not list STLS: the connection fails
    // and is not continued in plain text.
    QTest::newRow("no CAPA at all") << QByteArray("-ERR unknown command");
}

void TestPop3Tls::serverWithoutStls()
{
    QFETCH(QByteArray, capa);
    // The peer answers from a fixed table and records the lines it receives, which lets the test
    // see exactly what the client sent.
    PlainPeer peer("+OK ready", {{"CAPA", capa}, {"QUIT", "+OK bye"}});
    Pop3Client client;
    client.setSettings({QStringLiteral("127.0.0.1"), peer.port(), "user", "secret", MailSecurity::StartTls});
    QSignalSpy finished(&client, &Pop3Client::finished);
    client.receive();
    QVERIFY(finished.wait(10000));
    QCOMPARE(client.outcome(), Pop3Client::Outcome::Failed);
    QCOMPARE(client.errorText(), QStringLiteral("无法建立安全连接 127.0.0.1:%1：服务器不支持 STLS").arg(peer.port()));
    // The account name and password never went out.
    QTRY_COMPARE_WITH_TIMEOUT(peer.lines, QByteArrayList({"CAPA", "QUIT"}), 5000);
}

// One client makes three attempts on the same port: refused, accepted once the certificate is
// trusted, and refused again when the stored fingerprint differs. Reusing it also shows that
// receive() clears the earlier error.
void TestPop3Tls::trustedCertificate()
{
    const int port = m_stack->pop3sWrongCertPort;
    Pop3Client client;
    QVERIFY(receive(client, port, MailSecurity::Ssl));
    QCOMPARE(client.outcome(), Pop3Client::Outcome::Failed);
    const auto refused = client.failure().certificate;
    // The optional is checked before its port is read and before the fingerprint is used below.
    QVERIFY(refused && refused->port == quint16(port));

    // Trust is stored for a host and port together with the fingerprint, so it covers this
    // certificate on this port although the name still does not match.
    TrustedServers::trust(m_stack->host, quint16(port), refused->fingerprint);
    QVERIFY(receive(client, port, MailSecurity::Ssl));
    QCOMPARE(client.errorText(), QString());
    QCOMPARE(client.messages().size(), size_t(1));

    // A made-up fingerprint of 64 hex digits takes the place of the real one. The server then
    // looks as if its certificate had changed, which has its own message, different from that for
    // an unknown certificate.
    TrustedServers::trust(m_stack->host, quint16(port), QByteArray(32, '\x5a').toHex());
    QVERIFY(receive(client, port, MailSecurity::Ssl));
    QCOMPARE(client.outcome(), Pop3Client::Outcome::Failed);
    QVERIFY2(client.errorText().contains(QStringLiteral("证书已更改")), qPrintable(client.errorText()));
}

// Sockets and QSignalSpy::wait() need an event loop, which the core application created here
// provides.
QTEST_GUILESS_MAIN(TestPop3Tls)
#include "tst_pop3tls.moc"
