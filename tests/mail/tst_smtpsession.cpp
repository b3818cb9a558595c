/*
 * Runs SmtpSession against a scripted peer on the loopback address and compares what the peer
 * received, which signals came in which order and what the failure text says. Most tests go
 * through runSend, which starts one send, turns the event loop until it finishes or fails, and
 * returns an Outcome. The table in exchange_data replaces single server replies and lists the
 * commands that must follow. What the peer recorded is compared after it has seen the client
 * close, since until then commands may still be on their way. The last two tests call send()
 * directly because they expect it to throw.
 */
#include "cardrecord/error.h"
#include "mail/smtpsession.h"
#include "tests/support/scriptedsmtppeer.h"

#include <QSignalSpy>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Replies = QList<QPair<QByteArray, QByteArray>>;
// Lets the type travel through QTest::addColumn and QFETCH. The alias is needed too: the comma in
// the written-out template type would split the macro's argument.
Q_DECLARE_METATYPE(Replies)

namespace {

// One line starts with a dot so that dot-stuffing has something to change;
// dataIsDotStuffedAndTraceHidesCredentials compares the result byte for byte.
const QByteArray kMessage = "From: a@x.org\r\nSubject: s\r\n\r\nQuorinVelmora\r\n.starts with a dot\r\nQkVHSU4=\r\n";

// The credentials are fixed because the expected command lists contain their base64 forms: "user"
// gives dXNlcg== and "s3cret" gives czNjcmV0.
SmtpServer serverAt(quint16 port, bool authenticate)
{
    return {QStringLiteral("127.0.0.1"), port, "user", "s3cret", authenticate};
}

QByteArrayList words(const QByteArrayList& commands)
{
    QByteArrayList out;
    for (const QByteArray& command : commands)
        out.append(command.split(' ').first().split(':').first());
    return out;
}

// What one send to its end gave: the failure text (empty when it finished), the signals in order.
struct Outcome {
    QString error;
    // Needed beside the error text, which is empty both after a success and when neither end
    // signal came within the wait.
    QStringList signalOrder;
    QByteArrayList trace;
};

Outcome runSend(SmtpSession& session, const SmtpServer& server, const SmtpEnvelope& envelope)
{
    Outcome outcome;
    session.setTraceSink([&outcome](const QByteArray& line) { outcome.trace.append(line); });
    // Owns the connections below. It dies when this function returns, which disconnects the
    // lambdas before their references to the local outcome go stale.
    QObject context;
    QObject::connect(&session, &SmtpSession::connected, &context, [&] { outcome.signalOrder << "connected"; });
    QObject::connect(&session, &SmtpSession::disconnected, &context, [&] { outcome.signalOrder << "disconnected"; });
    QObject::connect(&session, &SmtpSession::finished, &context, [&] { outcome.signalOrder << "finished"; });
    QObject::connect(&session, &SmtpSession::failed, &context, [&](const QString& text) {
        outcome.signalOrder << "failed";
        outcome.error = text;
    });
    // Connected after the lambdas, and slots run in connection order, so outcome is already filled
    // in when a spy ends the wait.
    QSignalSpy finished(&session, &SmtpSession::finished);
    QSignalSpy failed(&session, &SmtpSession::failed);
    session.send(server, envelope, kMessage);
    // Waits on the event loop; a send that never ends leaves signalOrder short, which fails the test.
    (void)QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 10000);
    return outcome;
}

} // namespace

class TestSmtpSession : public QObject {
    Q_OBJECT
private slots:
    void exchange_data();
    void exchange();
    void dataIsDotStuffedAndTraceHidesCredentials();
    void silentServerTimesOut();
    void connectionRefused();
    void connectTimesOut();
    void secondSendRefusedWhileRunning();
    void controlBytesNeverSent();
};

// Each row gives the replies to replace, whether login is asked for, the command words the peer
// must see and the failure text. An empty error means the send must succeed; %1 is filled in by
// exchange(), since the port is known only once the peer listens. GREETING, AUTHPASS and END name
// points in the dialogue that have no command word of their own.
void TestSmtpSession::exchange_data()
{
    QTest::addColumn<Replies>("replies");
    QTest::addColumn<bool>("authenticate");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<QString>("error");

    const QByteArrayList full{"EHLO", "RSET", "AUTH", "dXNlcg==", "czNjcmV0", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"};
    const QByteArrayList noAuth{"EHLO", "RSET", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"};
    QTest::newRow("login offered and asked for") << Replies{} << true << full << QString();
    QTest::newRow("login not asked for") << Replies{} << false << noAuth << QString();
    // Login is wanted but LOGIN isn't among the offered methods: the send goes on without logging
    // in and still finishes.
    QTest::newRow("login not offered") << Replies{{"EHLO", "250-peer.test\r\n250 AUTH PLAIN CRAM-MD5"}} << true
                                       << noAuth << QString();
    QTest::newRow("old AUTH= form") << Replies{{"EHLO", "250-peer.test\r\n250 AUTH=LOGIN"}} << true << full
                                    << QString();
    // With the fallback to HELO no login is tried, although it was asked for.
    QTest::newRow("EHLO refused: HELO, no auth")
        << Replies{{"EHLO", "502 5.5.2 Error: command not recognized"}} << true
        << QByteArrayList{"EHLO", "HELO", "RSET", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"} << QString();
    // A refusal of RSET is ignored, while an answer that isn't a valid reply, as in the garbage
    // row below, ends the send.
    QTest::newRow("RSET refused is fine") << Replies{{"RSET", "500 what"}} << false << noAuth << QString();
    QTest::newRow("recipient 251 accepted")
        << Replies{{"RCPT", "251 2.1.5 will forward"}} << false << noAuth << QString();
    QTest::newRow("greeting refused") << Replies{{"GREETING", "554 5.3.2 peer.test busy"}} << true
                                      << QByteArrayList{"QUIT"}
                                      << QStringLiteral("%1 拒绝提供服务。\r服务器的回答：554 5.3.2 peer.test busy");
    QTest::newRow("HELO refused too") << Replies{{"EHLO", "502 no"}, {"HELO", "501 5.5.4 bad name"}} << true
                                      << QByteArrayList{"EHLO", "HELO", "QUIT"}
                                      << QStringLiteral("%1 拒绝了请求 HELO。\r服务器的回答：501 5.5.4 bad name");
    // The user name is accepted and the answer to the password line is refused, so both base64
    // lines are in the expected list.
    QTest::newRow("wrong password")
        << Replies{{"AUTHPASS", "535 5.7.8 Error: authentication failed"}} << true
        << QByteArrayList{"EHLO", "RSET", "AUTH", "dXNlcg==", "czNjcmV0", "QUIT"}
        << QStringLiteral("无法登录 %1：用户名或密码不正确。\r服务器的回答：535 5.7.8 Error: authentication failed");
    QTest::newRow("sender refused")
        << Replies{{"MAIL", "553 5.7.1 <a@x.org>: Sender address rejected"}} << false
        << QByteArrayList{"EHLO", "RSET", "MAIL", "QUIT"}
        << QStringLiteral(
               "%1 拒绝了请求 MAIL FROM:<a@x.org>。\r服务器的回答：553 5.7.1 <a@x.org>: Sender address rejected");
    // The envelope has two recipients but only one RCPT is expected: the first refusal ends the
    // whole send, and the other recipient gets nothing either.
    QTest::newRow("recipient refused")
        << Replies{{"RCPT", "554 5.7.1 <b@x.org>: Relay access denied"}} << false
        << QByteArrayList{"EHLO", "RSET", "MAIL", "RCPT", "QUIT"}
        << QStringLiteral("%1 拒绝了请求 RCPT TO:<b@x.org>。\r服务器的回答：554 5.7.1 <b@x.org>: Relay access denied");
    QTest::newRow("DATA refused") << Replies{{"DATA", "554 5.5.1 Error: no valid recipients"}} << false
                                  << QByteArrayList{"EHLO", "RSET", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"}
                                  << QStringLiteral(
                                         "%1 拒绝了请求 DATA。\r服务器的回答：554 5.5.1 Error: no valid recipients");
    // The command list equals that of a successful send, because the refusal comes after the text
    // was sent. The error names DATA, the request the text belongs to.
    QTest::newRow("end of data refused")
        << Replies{{"END", "552 5.3.4 Message size exceeds fixed limit"}} << false << noAuth
        << QStringLiteral("%1 拒绝了请求 DATA。\r服务器的回答：552 5.3.4 Message size exceeds fixed limit");
    QTest::newRow("server hangs up")
        << Replies{{"MAIL", "421 4.4.2 peer.test closing"}} << false << QByteArrayList{"EHLO", "RSET", "MAIL", "QUIT"}
        << QStringLiteral("%1 拒绝了请求 MAIL FROM:<a@x.org>。\r服务器的回答：421 4.4.2 peer.test closing");
    // Here the connection itself is gone, so no QUIT can follow; in the 421 row above the client
    // still says goodbye.
    QTest::newRow("server drops the line")
        << Replies{{"MAIL", "<close>"}} << false << QByteArrayList{"EHLO", "RSET", "MAIL"}
        << QStringLiteral("与 %1 的连接中断了。");
    QTest::newRow("garbage reply") << Replies{{"RSET", "OK then"}} << false << QByteArrayList{"EHLO", "RSET", "QUIT"}
                                   << QStringLiteral("%1 的回复不符合协议，连接已断开。");
}

void TestSmtpSession::exchange()
{
    QFETCH(Replies, replies);
    QFETCH(bool, authenticate);
    QFETCH(QByteArrayList, expected);
    QFETCH(QString, error);

    ScriptedSmtpPeer peer;
    for (const auto& [word, reply] : replies)
        peer.setReply(word, reply);
    SmtpSession session;
    const Outcome outcome = runSend(session, serverAt(peer.port(), authenticate), {"a@x.org", {"b@x.org", "c@y.org"}});

    // The failure names the server and says what it refused; the server's answer follows.
    QCOMPARE(outcome.error,
             error.isEmpty() ? error : error.arg(QStringLiteral("SMTP 服务器 127.0.0.1:%1").arg(peer.port())));
    QTRY_VERIFY(peer.closedByClient);
    QCOMPARE(words(peer.commands), expected);
    // The verdict comes last in every row, after disconnected, even when the greeting was refused.
    QCOMPARE(outcome.signalOrder, (QStringList{"connected", "disconnected", error.isEmpty() ? "finished" : "failed"}));
    QVERIFY(!session.isBusy());
    if (error.isEmpty()) {
        QVERIFY(peer.commands.contains("MAIL FROM:<a@x.org>"));
        const qsizetype rcpt = peer.commands.indexOf("RCPT TO:<b@x.org>");
        QVERIFY(rcpt > 0);
        // value() gives an empty array past the end of the list, so a missing second recipient
        // fails the comparison and doesn't read out of range.
        QCOMPARE(peer.commands.value(rcpt + 1), QByteArray("RCPT TO:<c@y.org>"));
    }
}

void TestSmtpSession::dataIsDotStuffedAndTraceHidesCredentials()
{
    ScriptedSmtpPeer peer;
    SmtpSession session;
    const Outcome outcome = runSend(session, serverAt(peer.port(), true), {"a@x.org", {"b@x.org"}});
    QCOMPARE(outcome.error, QString());
    QTRY_VERIFY(peer.closedByClient);
    QCOMPARE(peer.data,
             QByteArray("From: a@x.org\r\nSubject: s\r\n\r\nQuorinVelmora\r\n..starts with a dot\r\nQkVHSU4=\r\n"));
    // "EHLO " is five characters long, so a greater size proves that a host name follows.
    QVERIFY(peer.commands.first().startsWith("EHLO ") && peer.commands.first().size() > 5);

    const QByteArray trace = outcome.trace.join('\n');
    QVERIFY(trace.contains("C: AUTH LOGIN"));
    QVERIFY(trace.contains("C: ..starts with a dot"));
    // The password is searched for both as typed and in base64, the form in which it crosses the
    // wire.
    for (const char* secret : {"s3cret", "czNjcmV0", "dXNlcg=="})
        QVERIFY2(!trace.contains(secret), secret);
}

void TestSmtpSession::silentServerTimesOut()
{
    ScriptedSmtpPeer peer;
    peer.setReply("GREETING", "");
    SmtpSession session;
    // These 300 ms appear in the message as 0.3 秒, so changing one means changing the other.
    session.setReadTimeout(300);
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = runSend(session, serverAt(peer.port(), false), {"a@x.org", {"b@x.org"}});
    QCOMPARE(outcome.error, QStringLiteral("SMTP 服务器 127.0.0.1:%1 没有回应（已等待 0.3 秒）。").arg(peer.port()));
    QCOMPARE(outcome.signalOrder, (QStringList{"connected", "disconnected", "failed"}));
    QTRY_VERIFY(peer.closedByClient);
    QCOMPARE(words(peer.commands), QByteArrayList{"QUIT"});
    // Covers the goodbye as well: a server that says nothing mustn't hold up the end of the send.
    QVERIFY(clock.elapsed() < 5000);
}

void TestSmtpSession::connectionRefused()
{
    quint16 port;
    {
        // Port 0 makes the kernel choose a free port. The listener is destroyed at the end of this
        // block, before the send, so nothing answers there and the connect is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    SmtpSession session;
    const Outcome outcome = runSend(session, serverAt(port, false), {"a@x.org", {"b@x.org"}});
    QCOMPARE(
        outcome.error,
        QStringLiteral("无法连接 SMTP 服务器 127.0.0.1:%1：连接被拒绝（服务器没有在这个端口上运行？）。").arg(port));
    // The progress window never showed, so nothing closes it either.
    QCOMPARE(outcome.signalOrder, QStringList{"failed"});
}

void TestSmtpSession::connectTimesOut()
{
    // A listener that never accepts, with its accept queue full: the kernel drops further SYNs,
    // so a connect neither stands nor fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0);
    QVERIFY(::listen(fd, 0) == 0);
    // The bind asked for port 0, so the port the kernel really gave has to be read back.
    QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    const quint16 port = ntohs(address.sin_port);
    // The sockets must stay alive until the send is over, as they are what keeps the accept queue
    // full.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    // connectToHost returns at once; the fillers need this time to take up the queue before the
    // session tries to connect.
    QTest::qWait(200);

    SmtpSession session;
    session.setConnectTimeout(500);
    const Outcome outcome = runSend(session, serverAt(port, false), {"a@x.org", {"b@x.org"}});
    ::close(fd);
    QCOMPARE(outcome.error, QStringLiteral("无法连接 SMTP 服务器 127.0.0.1:%1：连接超时。").arg(port));
    QCOMPARE(outcome.signalOrder, QStringList{"failed"});
}

void TestSmtpSession::secondSendRefusedWhileRunning()
{
    ScriptedSmtpPeer peer;
    SmtpSession session;
    QSignalSpy finished(&session, &SmtpSession::finished);
    QSignalSpy failed(&session, &SmtpSession::failed);
    session.send(serverAt(peer.port(), false), {"a@x.org", {"b@x.org"}}, kMessage);
    // The refused call must leave the running send untouched: the first one still finishes, and
    // the peer sees only its sender.
    QVERIFY_THROWS_EXCEPTION(VelmoraError, session.send(serverAt(1, false), {"z@x.org", {"z@x.org"}}, "x\r\n"));
    QVERIFY(finished.wait(10000));
    QCOMPARE(failed.size(), 0);
    QVERIFY(peer.commands.contains("MAIL FROM:<a@x.org>"));
    QVERIFY(!peer.commands.contains("MAIL FROM:<z@x.org>"));
}

// A line break inside an address would put a command of its own on the wire, here RSET. Such
// addresses must be rejected by send() itself, before it connects.
void TestSmtpSession::controlBytesNeverSent()
{
    ScriptedSmtpPeer peer;
    SmtpSession session;
    QSignalSpy connected(&session, &SmtpSession::connected);
    QVERIFY_THROWS_EXCEPTION(VelmoraError,
                             session.send(serverAt(peer.port(), false), {"a@x.org", {"b@x.org\r\nRSET"}}, kMessage));
    QVERIFY_THROWS_EXCEPTION(VelmoraError,
                             session.send(serverAt(peer.port(), false), {"a@x.org\n", {"b@x.org"}}, kMessage));
    // A session left busy by the first throw would refuse the second call for that reason alone;
    // being idle here shows that the address was the cause.
    QVERIFY(!session.isBusy());
    QTest::qWait(100); // a connection, had one been opened, would have shown by now
    QCOMPARE(connected.size(), 0);
    QVERIFY(peer.commands.isEmpty());
}

QTEST_GUILESS_MAIN(TestSmtpSession)
#include "tst_smtpsession.moc"
