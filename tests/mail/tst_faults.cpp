// Faults injected on purpose: a server that hangs up after the message data, a TLS handshake cut
// short, and the program killed in the middle of writing a card file. Nothing is reported as done
// that was not, and no file is left half written.
#include "cardrecord/error.h"
#include "mail/imapclient.h"
#include "mail/mailconnection.h"
#include "mail/pop3client.h"
#include "mail/smtpsession.h"
#include "tests/support/scriptedsmtppeer.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void smtpServerHangsUpAfterTheData();
    void tlsHandshakeCutShort();
    void silenceAfterConnectIsNoConnectFailure();
    void connectionEventsByWhetherConnected();
    void killedWhileSavingLeavesOldOrNew();
};

void TestFaults::smtpServerHangsUpAfterTheData()
{
    ScriptedSmtpPeer peer;
    peer.setReply("END", "<close>");
    SmtpSession session;
    QSignalSpy finished(&session, &SmtpSession::finished);
    QSignalSpy failed(&session, &SmtpSession::failed);
    session.send({QStringLiteral("127.0.0.1"), peer.port(), {}, {}, false, MailSecurity::None},
                 {"a@x.org", {"b@x.org"}}, "Subject: x\r\n\r\nQuorinVelmora\r\n");
    QVERIFY(failed.wait(10000));
    QCOMPARE(finished.size(), 0);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("与 SMTP 服务器 127.0.0.1:%1 的连接中断了。").arg(peer.port()));
    QCOMPARE(session.failure().kind, MailFailure::Kind::Lost);
}

void TestFaults::tlsHandshakeCutShort()
{
    // A server that takes the connection, reads the start of the handshake and hangs up.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->disconnectFromHost();
        });
    });
    Pop3Client client;
    client.setSettings({QStringLiteral("127.0.0.1"), server.serverPort(), "user", "secret", MailSecurity::Ssl});
    QSignalSpy finished(&client, &Pop3Client::finished);
    client.receive();
    QVERIFY(finished.wait(10000));
    QCOMPARE(client.outcome(), Pop3Client::Outcome::Failed);
    QCOMPARE(client.failure().kind, MailFailure::Kind::Tls);
    QVERIFY2(client.errorText().startsWith(QStringLiteral("无法建立安全连接 127.0.0.1:%1").arg(server.serverPort())),
             qPrintable(client.errorText()));
}

// A server that takes the connection and says nothing: each protocol says it did not answer, never
// that it could not connect.
void TestFaults::silenceAfterConnectIsNoConnectFailure()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString host = QStringLiteral("127.0.0.1");
    const quint16 port = server.serverPort();
    const auto check = [&](MailboxClient& client, const char* protocol) {
        QSignalSpy finished(&client, &MailboxClient::finished);
        client.setReadTimeout(300);
        client.receive();
        QVERIFY(finished.wait(10000));
        const QString text = client.failure().text;
        QCOMPARE(text, QStringLiteral("%1 服务器 127.0.0.1:%2 没有回应（已等待 0.3 秒）。")
                           .arg(QLatin1String(protocol))
                           .arg(port));
    };
    Pop3Client pop3;
    pop3.setSettings({host, port, "user", "secret", MailSecurity::None});
    check(pop3, "POP3");
    ImapClient imap;
    imap.setSettings({host, port, "user", "secret", MailSecurity::None, "INBOX"});
    check(imap, "IMAP");

    SmtpSession smtp;
    smtp.setConnectTimeout(300);
    smtp.setReadTimeout(300);
    QSignalSpy failed(&smtp, &SmtpSession::failed);
    smtp.send({host, port, {}, {}, false, MailSecurity::None}, {"a@x.org", {"b@x.org"}}, "Subject: x\r\n\r\nx\r\n");
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("SMTP 服务器 127.0.0.1:%1 没有回应（已等待 0.3 秒）。").arg(port));
    QCOMPARE(smtp.failure().kind, MailFailure::Kind::TimedOut);
}

// failureFor() judges by the connection itself: a session that still counts itself connecting
// once the socket stands gets the server's silence or a lost connection, not "无法连接".
void TestFaults::connectionEventsByWhetherConnected()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    SessionPoint at{QStringLiteral("SMTP 服务器 s:1"), true, false, 2000, {}};
    at.connectTimeoutIsConnectFailure = true;

    MailConnection never("");
    QCOMPARE(never.failureFor(ConnectionEvent::TimedOut, at)->text,
             QStringLiteral("无法连接 SMTP 服务器 s:1：连接超时。"));
    QCOMPARE(never.failureFor(ConnectionEvent::Error, at, QAbstractSocket::NetworkError)->text,
             QStringLiteral("无法连接 SMTP 服务器 s:1：网络不可用。"));

    MailConnection made("");
    QSignalSpy connected(&made, &MailConnection::connected);
    made.open(QStringLiteral("127.0.0.1"), server.serverPort(), MailSecurity::None);
    QVERIFY(connected.wait(5000));
    const auto silent = made.failureFor(ConnectionEvent::TimedOut, at);
    QCOMPARE(silent->text, QStringLiteral("SMTP 服务器 s:1 没有回应（已等待 2 秒）。"));
    QCOMPARE(silent->kind, MailFailure::Kind::NoLogin);
    QCOMPARE(made.failureFor(ConnectionEvent::Error, at, QAbstractSocket::NetworkError)->text,
             QStringLiteral("与 SMTP 服务器 s:1 的连接中断了。"));
}

// `velmora new` over a card, killed with SIGKILL at moments spread over its run: the card file is
// always the old card or the new one, byte for byte.
void TestFaults::killedWhileSavingLeavesOldOrNew()
{
    QTemporaryDir dir;
    const QString card = dir.filePath(QStringLiteral("card.obn"));
    const auto make = [&](const QString& name) {
        QProcess p;
        p.start(QStringLiteral(VELMORA_CLI),
                {QStringLiteral("new"), QStringLiteral("-o"), card, QStringLiteral("--set"),
                 QStringLiteral("Identification.FormattedName=") + name});
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    const QString bigName = QString(40000, u'新'); // within the 128 KiB an argument may take
    QVERIFY(make(bigName));
    QFile file(card);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray newer = file.readAll();
    file.close();
    QVERIFY(make(QStringLiteral("old")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray older = file.readAll();
    file.close();

    int killed = 0;
    for (int delayMs = 0; delayMs < 60; delayMs += 3) {
        QVERIFY(make(QStringLiteral("old")));
        QProcess p;
        p.start(QStringLiteral(VELMORA_CLI),
                {QStringLiteral("new"), QStringLiteral("-o"), card, QStringLiteral("--set"),
                 QStringLiteral("Identification.FormattedName=") + bigName});
        QVERIFY(p.waitForStarted(10000));
        QTest::qWait(delayMs);
        if (p.state() == QProcess::Running) {
            ::kill(pid_t(p.processId()), SIGKILL);
            ++killed;
        }
        p.waitForFinished(30000);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray now = file.readAll();
        file.close();
        QVERIFY2(now == older || now == newer, qPrintable(QStringLiteral("a mix after %1 ms").arg(delayMs)));
    }
    QVERIFY(killed > 0);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
