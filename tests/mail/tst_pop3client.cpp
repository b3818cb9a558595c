#include "cardrecord/error.h"
#include "mail/pop3client.h"
#include "tests/support/scriptedpop3server.h"

#include <QSignalSpy>
#include <QtTest>

using Reply = ScriptedPop3Server::Reply;

// Qt Test calls the private slots in the order declared here, and a slot named with _data fills
// the table for the slot of the same name, which then runs once for each row. A renamed slot must
// keep its pair in step.
class TestPop3Client : public QObject {
    Q_OBJECT
private slots:
    void receiveInCommandOrder();
    void pipelinedWhenAnnounced();
    void pipelineRefilledInOrder();
    void quietEnds_data();
    void quietEnds();
    void refusalSaysWhy_data();
    void refusalSaysWhy();
    void refusedRetrieve_data();
    void refusedRetrieve();
    void droppedInsideRetrieve();
    void silentServerTimesOut();
    void abortKeepsMessagesRead();
    void secondOperationRefused();
    void controlBytesNeverSent();
    void progressFigures();
    void deleteByUniqueId_data();
    void deleteByUniqueId();
};

// Builds a message whose subject and Message-ID both follow from the argument, so a mixed-up
// message shows at once. The last line starts with a dot, which POP3 doubles on the wire;
// textLines() must give it back with one. card("two") is 14 + 21 + 2 + 15 + 9 = 61 bytes.
static QByteArray card(const QByteArray& subject)
{
    return "Subject: " + subject + "\r\nMessage-ID: <" + subject + "@x>\r\n\r\nQuorinVelmora\r\n.hidden\r\n";
}

// Message n of the mailbox is element n - 1 here, since POP3 counts from 1: card("two") is message
// 2.
static const QByteArrayList threeCards{card("one"), card("two"), card("three")};

// Runs one operation to its end and returns the client's outcome.
static Pop3Client::Outcome run(Pop3Client& client, quint16 port, bool receive = true, const QByteArray& uidl = {},
                               int number = 0)
{
    // Settings go in before the operation starts, and on each call, so one client can be run
    // several times, even against another port.
    client.setSettings({QStringLiteral("127.0.0.1"), port, "user", "secret"});
    // The spy has to exist before the operation starts, and finished() has to come from the event
    // loop: wait() counts only signals emitted while it waits.
    QSignalSpy finished(&client, &Pop3Client::finished);
    if (receive)
        client.receive();
    else
        client.deleteMessage(uidl, number);
    // None stands for "no end within ten seconds". No test expects it, so a hang fails the
    // caller's comparison. The check macros can't be used here, because they leave the function
    // with a plain return and this one returns a value.
    if (!finished.wait(10000))
        return Pop3Client::Outcome::None;
    return client.outcome();
}

void TestPop3Client::receiveInCommandOrder()
{
    ScriptedPop3Server server;
    server.setScript(ScriptedPop3Server::mailbox(threeCards));
    Pop3Client client;
    QSignalSpy before(&client, &Pop3Client::beforeRetrieve);
    QSignalSpy connected(&client, &Pop3Client::connected);
    QSignalSpy disconnected(&client, &Pop3Client::disconnected);
    QCOMPARE(run(client, server.port()), Pop3Client::Outcome::Completed);

    // The whole log is compared, so one command too many, such as a DELE, fails as surely as a
    // missing one. STAT gives the number of messages; LIST comes before RETR for each message, and
    // UIDL after it.
    QCOMPARE(server.commands, (QByteArrayList{"CAPA", "USER user", "PASS secret", "STAT", "LAST", "LIST 1", "RETR 1",
                                              "UIDL 1", "LIST 2", "RETR 2", "UIDL 2", "LIST 3", "RETR 3", "UIDL 3"}));
    QCOMPARE(client.messages().size(), size_t(3));
    const RetrievedMessage& second = client.messages()[1];
    QCOMPARE(second.number, 2);
    QCOMPARE(second.subject, QByteArray("two"));
    QCOMPARE(second.messageId, QByteArray("<two@x>"));
    QCOMPARE(second.uidl, QByteArray("uid2"));
    // The size is the one the server lists, and for this mailbox it equals the length of the
    // message as built, without doubled dots or the closing dot line.
    QCOMPARE(second.size, qint64(card("two").size()));
    QCOMPARE(second.textLines(), (QByteArrayList{"QuorinVelmora", ".hidden"}));
    QCOMPARE(before.size(), 3);
    // The signal's first argument is the message number, so the third emission carries 3.
    QCOMPARE(before.at(2).at(0).toInt(), 3);
    QCOMPARE(connected.size(), 1);
    // Connected and disconnected come once each: all three messages travel over a single
    // connection, which is closed by the time finished() has been seen.
    QCOMPARE(disconnected.size(), 1);
    QVERIFY(!client.isConnected());
    QVERIFY(!client.hasError());
}

// The server answers nothing before the last UIDL has arrived: only a pipelining client gets on.
void TestPop3Client::pipelinedWhenAnnounced()
{
    ScriptedPop3Server server;
    server.setScript(ScriptedPop3Server::mailbox(threeCards, true));
    server.holdAnswers("LIST 1", "UIDL 3");
    Pop3Client client;
    QCOMPARE(run(client, server.port()), Pop3Client::Outcome::Completed);
    QCOMPARE(client.messages().size(), size_t(3));
    QCOMPARE(client.messages()[2].subject, QByteArray("three"));
    // The first five entries, CAPA, USER, PASS, STAT and LAST, are skipped; the nine after them
    // are three commands for each of three messages, in the same order as without pipelining.
    QCOMPARE(server.commands.mid(5, 9), (QByteArrayList{"LIST 1", "RETR 1", "UIDL 1", "LIST 2", "RETR 2", "UIDL 2",
                                                        "LIST 3", "RETR 3", "UIDL 3"}));
}

// A mailbox larger than the window of commands sent ahead: the window goes out before any answer
// (the server holds them until the last UIDL of the window), and the refills keep the order of
// LIST, RETR and UIDL for every message.
void TestPop3Client::pipelineRefilledInOrder()
{
    QByteArrayList cards;
    QByteArrayList expected;
    // 600 messages at three commands each make 1800 expected commands, well past the 256 messages,
    // or 768 commands, that the server waits for below.
    for (int n = 1; n <= 600; ++n) {
        cards.append(card("card" + QByteArray::number(n)));
        for (const char* verb : {"LIST ", "RETR ", "UIDL "})
            expected.append(verb + QByteArray::number(n));
    }
    ScriptedPop3Server server;
    server.setScript(ScriptedPop3Server::mailbox(cards, true));
    // If the client sent fewer than 256 messages' worth of commands ahead, UIDL 256 would never
    // arrive, no answer would be released and the run would not complete.
    server.holdAnswers("LIST 1", "UIDL 256");
    Pop3Client client;
    QCOMPARE(run(client, server.port()), Pop3Client::Outcome::Completed);
    QCOMPARE(server.commands.mid(5, expected.size()), expected);
    QCOMPARE(client.messages().size(), size_t(600));
    // The ends of the mailbox and both sides of the first window's edge: 256 is the last message
    // the server waits for, 257 the first after it. An answer matched to the wrong command would
    // shift the number, subject or unique id here.
    for (int n : {1, 256, 257, 600}) {
        QCOMPARE(client.messages()[size_t(n - 1)].number, n);
        QCOMPARE(client.messages()[size_t(n - 1)].subject, "card" + QByteArray::number(n));
        QCOMPARE(client.messages()[size_t(n - 1)].uidl, "uid" + QByteArray::number(n));
    }
}

// Each row stops the session before login is complete. An empty greeting marks the row with no
// server at all.
void TestPop3Client::quietEnds_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("refuse"); // command answered "-ERR"
    QTest::newRow("greeting refused") << QByteArray("-ERR busy\r\n") << QByteArray();
    QTest::newRow("user refused") << QByteArray("+OK\r\n") << QByteArray("USER");
    QTest::newRow("password refused") << QByteArray("+OK\r\n") << QByteArray("PASS");
    QTest::newRow("no server") << QByteArray() << QByteArray();
}

void TestPop3Client::quietEnds()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, refuse);
    ScriptedPop3Server server(greeting);
    const auto mailbox = ScriptedPop3Server::mailbox(threeCards);
    server.setScript([&](const QByteArray& c) {
        // The isEmpty() test is needed because every command starts with an empty prefix; without
        // it the rows that refuse no command would refuse them all.
        return c.startsWith(refuse) && !refuse.isEmpty() ? Reply{"-ERR [AUTH] Authentication failed.\r\n"} : mailbox(c);
    });
    quint16 port = server.port();
    if (greeting.isEmpty()) {
        // Listening on port 0 gets a free port from the system. The listener is gone at the end of
        // the block, so the client is sent to a port where nobody answers.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        port = closed.serverPort();
    }
    Pop3Client client;
    QSignalSpy failed(&client, &Pop3Client::failed);
    QCOMPARE(run(client, port), Pop3Client::Outcome::NotLoggedIn);
    QVERIFY(client.hasError());
    QVERIFY(!client.isConnected());
    // Before login a failure shows in the outcome and in hasError(), while the failed signal stays
    // silent; refusedRetrieve() covers the later case, where it is emitted once.
    QCOMPARE(failed.size(), 0);
    QVERIFY(!server.commands.contains("STAT"));
}

// A refused or garbled answer, or one no mailbox can have, fails with the server's words: never
// an empty mailbox, never a list of two thousand million places, and a response code says whose
// fault it is (RFC 2449 §8, RFC 3206) rather than blaming the password.
void TestPop3Client::refusalSaysWhy_data()
{
    // "command" is the prefix of the command to be answered badly, "answer" the reply without its
    // line end, and "said" a piece of the text the user must see.
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("said");
    const int failed = int(Pop3Client::Outcome::Failed);
    const int notLoggedIn = int(Pop3Client::Outcome::NotLoggedIn);
    const QString inUse = QStringLiteral("邮箱正被另一个程序使用，请稍后再试");
    QTest::newRow("mailbox locked") << QByteArray("STAT") << QByteArray("-ERR [IN-USE] mailbox locked") << failed
                                    << inUse;
    // The same code as in the row above, but given to PASS: the explanation stays the same and
    // only the outcome changes, because login was not complete.
    QTest::newRow("locked at login") << QByteArray("PASS") << QByteArray("-ERR [IN-USE] Mailbox is locked")
                                     << notLoggedIn << inUse;
    QTest::newRow("login too soon") << QByteArray("PASS") << QByteArray("-ERR [LOGIN-DELAY 600] wait") << notLoggedIn
                                    << QStringLiteral("限制了登录的频率");
    QTest::newRow("server fault") << QByteArray("USER") << QByteArray("-ERR [SYS/TEMP] disk full") << notLoggedIn
                                  << QStringLiteral("暂时出了故障");
    QTest::newRow("wrong password") << QByteArray("PASS") << QByteArray("-ERR [AUTH] Authentication failed.")
                                    << notLoggedIn << QStringLiteral("用户名或密码不正确");
    QTest::newRow("refused without a code")
        << QByteArray("STAT") << QByteArray("-ERR no") << failed << QStringLiteral("拒绝了请求 STAT");
    // An answer can begin with +OK and still be unusable: with no number after it, it is reported
    // like a refusal of STAT.
    QTest::newRow("no count") << QByteArray("STAT") << QByteArray("+OK many") << failed
                              << QStringLiteral("拒绝了请求 STAT");
    // 2147483647 is the largest 32-bit int, so it converts without error; only a check on whether
    // the count is plausible turns it away.
    QTest::newRow("count no mailbox has")
        << QByteArray("STAT") << QByteArray("+OK 2147483647 0") << failed << QStringLiteral("不可能是真的");
    // 9223372036854775808 is one more than a signed 64-bit integer holds, so the conversion itself
    // fails. It must still be called impossible, not taken for a missing number as in "no count".
    QTest::newRow("count past 2^63") << QByteArray("STAT") << QByteArray("+OK 9223372036854775808 0") << failed
                                     << QStringLiteral("不可能是真的");
    QTest::newRow("size no mailbox has") << QByteArray("STAT") << QByteArray("+OK 1 999999999999999") << failed
                                         << QStringLiteral("不可能是真的");
    // This size is 807 below the signed 64-bit limit, so it can be read, but adding even a small
    // figure to it would overflow.
    QTest::newRow("list size near 2^63") << QByteArray("LIST 2") << QByteArray("+OK 2 9223372036854775000") << failed
                                         << QStringLiteral("对 LIST 2 的回答不可能是真的");
    // 18446744073709551617 is 2^64 + 1, which would wrap round to a harmless-looking size of 1 in
    // unsigned 64-bit arithmetic.
    QTest::newRow("list size past 2^64") << QByteArray("LIST 2") << QByteArray("+OK 2 18446744073709551617") << failed
                                         << QStringLiteral("不可能是真的");
    QTest::newRow("list size no number") << QByteArray("LIST 2") << QByteArray("+OK 2 big") << failed
                                         << QStringLiteral("拒绝了请求 LIST 2");
}

void TestPop3Client::refusalSaysWhy()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QFETCH(int, outcome);
    QFETCH(QString, said);
    ScriptedPop3Server server;
    const auto mailbox = ScriptedPop3Server::mailbox(threeCards);
    // Matching by prefix lets "PASS" catch "PASS secret". "LIST 2" stays exact enough, as the
    // mailbox has only three messages.
    server.setScript([&](const QByteArray& c) { return c.startsWith(command) ? Reply{answer + "\r\n"} : mailbox(c); });
    Pop3Client client;
    QCOMPARE(int(run(client, server.port())), outcome);
    QVERIFY2(client.failure().text.contains(said), qPrintable(client.failure().text));
    // The server's own words must appear beside the explanation, whatever the code was taken to
    // mean.
    QVERIFY(client.failure().text.contains(QString::fromLatin1(answer)));
    if (command != "PASS")
        QVERIFY(!client.failure().text.contains(QStringLiteral("用户名或密码")));
    // Nothing past the answer: no message is read after a figure no mailbox has.
    QVERIFY(!server.commands.contains("RETR 2"));
    // STAT, USER and PASS come before the first RETR, so nothing can have been read. LIST 2 comes
    // after message 1 has arrived, so those rows are left out.
    if (!command.startsWith("LIST"))
        QVERIFY(client.messages().empty());
}

// "kept" is the number of messages left after the run. Refusing message 2 keeps message 1 alone,
// even in the pipelined row, where commands for message 3 may already be on their way.
void TestPop3Client::refusedRetrieve_data()
{
    QTest::addColumn<QByteArray>("refused");
    QTest::addColumn<bool>("pipelining");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("kept");
    QTest::newRow("middle") << QByteArray("RETR 2") << false << int(Pop3Client::Outcome::Failed) << 1;
    QTest::newRow("middle, pipelined") << QByteArray("RETR 2") << true << int(Pop3Client::Outcome::Failed) << 1;
    QTest::newRow("list in the middle") << QByteArray("LIST 2") << false << int(Pop3Client::Outcome::Failed) << 1;
    // The last one counts as an empty message.
    QTest::newRow("last") << QByteArray("RETR 3") << false << int(Pop3Client::Outcome::Completed) << 3;
}

void TestPop3Client::refusedRetrieve()
{
    QFETCH(QByteArray, refused);
    QFETCH(bool, pipelining);
    ScriptedPop3Server server;
    const auto mailbox = ScriptedPop3Server::mailbox(threeCards, pipelining);
    // Compares the whole command, so that only the one message named in the row is refused.
    server.setScript([&](const QByteArray& c) { return c == refused ? Reply{"-ERR gone\r\n"} : mailbox(c); });
    Pop3Client client;
    QSignalSpy failed(&client, &Pop3Client::failed);
    QTEST(int(run(client, server.port())), "outcome");
    QTEST(int(client.messages().size()), "kept");
    QCOMPARE(client.messages()[0].subject, QByteArray("one"));
    // This holds for the "last" row too: a Completed run can still carry an error, so the outcome
    // alone doesn't tell whether everything went well.
    QVERIFY(client.hasError());
    if (client.outcome() == Pop3Client::Outcome::Failed) {
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral("POP3 服务器 127.0.0.1:%1 拒绝了请求 %2。\r服务器的回答：-ERR gone")
                     .arg(server.port())
                     .arg(QString::fromLatin1(refused)));
    } else {
        // The refused last message still takes its place in the list, with no text, and must not
        // pass for a card.
        QCOMPARE(client.messages()[2].text, QByteArray());
        QVERIFY(!client.messages()[2].isCardMessage());
    }
}

void TestPop3Client::droppedInsideRetrieve()
{
    ScriptedPop3Server server;
    const auto mailbox = ScriptedPop3Server::mailbox(threeCards);
    server.setScript([&](const QByteArray& c) {
        // The answer breaks off inside the body, without the closing dot line, and the flag has
        // the server hang up after it. The client must report a lost connection rather than take
        // the part for a message.
        return c == "RETR 2" ? Reply{"+OK\r\nSubject: two\r\n\r\nQuorin", true} : mailbox(c);
    });
    Pop3Client client;
    QSignalSpy failed(&client, &Pop3Client::failed);
    QCOMPARE(run(client, server.port()), Pop3Client::Outcome::Failed);
    QCOMPARE(failed.at(0).at(0).toString(),
             QStringLiteral("与 POP3 服务器 127.0.0.1:%1 的连接中断了。").arg(server.port()));
    // Only message 1 is there; the half of message 2 that did arrive is dropped.
    QCOMPARE(client.messages().size(), size_t(1));
    QVERIFY(!client.isBusy());
}

void TestPop3Client::silentServerTimesOut()
{
    ScriptedPop3Server server;
    const auto mailbox = ScriptedPop3Server::mailbox(threeCards);
    // The answer starts well but its closing dot line never comes and the connection stays open,
    // so only the read timeout can end the wait.
    server.setScript([&](const QByteArray& c) { return c == "RETR 1" ? Reply{"+OK\r\nSubject: x\r\n"} : mailbox(c); });
    Pop3Client client;
    client.setReadTimeout(300);
    QSignalSpy failed(&client, &Pop3Client::failed);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(run(client, server.port()), Pop3Client::Outcome::Failed);
    // The limit is a little under the 300 ms timeout because Qt's coarse timers may fire up to 5
    // percent early, here at about 285 ms.
    QVERIFY(timer.elapsed() >= 250);
    QCOMPARE(failed.at(0).at(0).toString(),
             QStringLiteral("POP3 服务器 127.0.0.1:%1 没有回应（已等待 0.3 秒）。").arg(server.port()));
    QVERIFY(client.messages().empty());
}

void TestPop3Client::abortKeepsMessagesRead()
{
    ScriptedPop3Server server;
    const auto mailbox = ScriptedPop3Server::mailbox(threeCards);
    // The script is set before the client exists, so it reaches the client through this pointer,
    // which must be filled in before run() lets the first command arrive.
    Pop3Client* target = nullptr;
    bool once = true;
    server.setScript([&](const QByteArray& c) {
        // exchange() yields true the first time only. The second run sends RETR 2 again and must
        // get through without another abort.
        if (c == "RETR 2" && std::exchange(once, false))
            target->abort(); // as the cancel button would, while message 2 is on its way
        return mailbox(c);
    });
    Pop3Client client;
    target = &client;
    // An abort the user asked for is no failure: the run is Completed without an error, message 1
    // stays, and message 2, still on its way, is not kept.
    QCOMPARE(run(client, server.port()), Pop3Client::Outcome::Completed);
    QCOMPARE(client.messages().size(), size_t(1));
    QVERIFY(!server.commands.contains("LIST 3"));
    QVERIFY(!client.hasError());

    // The next connection clears the request.
    QCOMPARE(run(client, server.port()), Pop3Client::Outcome::Completed);
    // Three and not four: a new receive starts its list afresh instead of adding to the message
    // left from the aborted run.
    QCOMPARE(client.messages().size(), size_t(3));
}

// A user name or password holding CR or LF would end its command line early ("x\r\nDELE 1"):
// refused before anything is sent.
void TestPop3Client::controlBytesNeverSent()
{
    ScriptedPop3Server server;
    server.setScript(ScriptedPop3Server::mailbox(threeCards));
    Pop3Client client;
    // The length 7 is needed for the last pair: built from the bare literal, the array would end
    // at the NUL and hold only "sec", a password with nothing wrong in it.
    for (const auto& [user, password] : {std::pair<QByteArray, QByteArray>{"user\r\nDELE 1", "secret"},
                                         std::pair<QByteArray, QByteArray>{"user", "secret\r\nDELE 1"},
                                         std::pair<QByteArray, QByteArray>{"user", QByteArray("sec\0ret", 7)}}) {
        client.setSettings({QStringLiteral("127.0.0.1"), server.port(), user, password});
        // setSettings() accepts the values; it is receive() that throws. The client must not be
        // left busy, or the next pair would be refused for that reason instead.
        QVERIFY_THROWS_EXCEPTION(VelmoraError, client.receive());
        QVERIFY(!client.isBusy());
    }
    // Gives the event loop time to deliver anything that was sent after all. The log must be
    // empty, without even a CAPA.
    QTest::qWait(100);
    QCOMPARE(server.commands, QByteArrayList());
}

void TestPop3Client::secondOperationRefused()
{
    ScriptedPop3Server server;
    server.setScript(ScriptedPop3Server::mailbox(threeCards));
    Pop3Client client;
    client.setSettings({QStringLiteral("127.0.0.1"), server.port(), "user", "secret"});
    QSignalSpy finished(&client, &Pop3Client::finished);
    client.receive();
    // The event loop has not run since the first receive(), so that operation is certainly still
    // open. Both refused calls must leave it alone: it ends once, with all messages, over one
    // connection.
    QVERIFY_THROWS_EXCEPTION(VelmoraError, client.receive());
    QVERIFY_THROWS_EXCEPTION(VelmoraError, client.deleteMessage("uid1", 1));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(client.messages().size(), size_t(3));
    QCOMPARE(server.connections, 1);
}

// Per message: a report each time the figure reaches the threshold (2, 4, 6, ...), then 100 when
// the last report was below it.
void TestPop3Client::progressFigures()
{
    QByteArray big = "Subject: big\r\n\r\n";
    while (big.size() < 200000)
        big += QByteArray(98, 'x') + "\r\n";
    ScriptedPop3Server server;
    const QByteArrayList box{big};
    const auto mailbox = ScriptedPop3Server::mailbox(box);
    server.setScript([&](const QByteArray& c) {
        // The server claims a larger size, so the answer ends below 100 per cent.
        return c == "LIST 1" ? Reply{"+OK 1 400000\r\n"} : mailbox(c);
    });
    Pop3Client client;
    QSignalSpy progress(&client, &Pop3Client::retrieveProgress);
    QCOMPARE(run(client, server.port()), Pop3Client::Outcome::Completed);
    QVERIFY(progress.size() >= 2);
    int previous = 0;
    // The last report is left out, as it is the closing 100. Report i must have reached threshold
    // 2 * (i + 1): at least 2 for the first, 4 for the second. A big block of data may jump past
    // several thresholds at once, so only lower bounds hold.
    for (int i = 0; i + 1 < progress.size(); ++i) {
        const int figure = progress.at(i).at(0).toInt();
        QVERIFY2(figure >= 2 * (i + 1) && figure >= previous && figure <= 51, qPrintable(QString::number(figure)));
        previous = figure;
    }
    QCOMPARE(progress.constLast().at(0).toInt(), 100);
    // The size kept is the one LIST claimed, not the number of bytes that arrived.
    QCOMPARE(client.messages()[0].size, qint64(400000));
}

void TestPop3Client::deleteByUniqueId_data()
{
    QTest::addColumn<QByteArray>("uidl");
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("refuse");
    QTest::addColumn<QByteArray>("dele"); // expected DELE command, empty for none
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("deleted");
    const int completed = int(Pop3Client::Outcome::Completed);
    // After an earlier delete the message that was number 3 is now number 2.
    QTest::newRow("renumbered") << QByteArray("uid3") << 3 << QByteArray() << QByteArray("DELE 2") << completed << true;
    // uid9 is not in the server's list, so no DELE goes out, not even for the number given. That
    // counts as Completed, and only messageDeleted() tells that nothing was removed.
    QTest::newRow("gone") << QByteArray("uid9") << 9 << QByteArray() << QByteArray() << completed << false;
    // Without a unique id there is nothing to look up, and the number given is used as it stands.
    QTest::newRow("no unique id") << QByteArray() << 1 << QByteArray() << QByteArray("DELE 1") << completed << true;
    // DELE 2 is sent and refused: the run is still Completed, but the message must not be reported
    // as deleted.
    QTest::newRow("refused dele") << QByteArray("uid3") << 3 << QByteArray("DELE") << QByteArray("DELE 2") << completed
                                  << false;
    QTest::newRow("refused stat") << QByteArray("uid3") << 3 << QByteArray("STAT") << QByteArray()
                                  << int(Pop3Client::Outcome::Failed) << false;
    QTest::newRow("wrong password") << QByteArray("uid3") << 3 << QByteArray("PASS") << QByteArray()
                                    << int(Pop3Client::Outcome::NotLoggedIn) << false;
}

void TestPop3Client::deleteByUniqueId()
{
    QFETCH(QByteArray, uidl);
    QFETCH(int, number);
    QFETCH(QByteArray, refuse);
    QFETCH(QByteArray, dele);
    ScriptedPop3Server server;
    server.setScript([&](const QByteArray& c) -> Reply {
        // The refusal is tested first so that it overrides the normal answers below. Those
        // describe a mailbox of two messages where uid3 is now number 2, and CAPA is refused, so
        // no extensions are announced.
        if (!refuse.isEmpty() && c.startsWith(refuse))
            return {"-ERR no\r\n"};
        if (c == "CAPA")
            return {"-ERR\r\n"};
        if (c == "STAT")
            return {"+OK 2 400\r\n"};
        // Only the bare command matches, the form that lists the whole mailbox; "UIDL 3" would
        // fall through to the plain +OK.
        if (c == "UIDL")
            return {"+OK\r\n1 uid1\r\n2 uid3\r\n.\r\n"};
        return {"+OK\r\n"};
    });
    Pop3Client client;
    QTEST(int(run(client, server.port(), false, uidl, number)), "outcome");
    QTEST(client.messageDeleted(), "deleted");
    // A refused DELE is kept as the failure, for the window to say.
    if (refuse == "DELE")
        QCOMPARE(client.failure().kind, MailFailure::Kind::Refused);
    QByteArrayList deles;
    std::copy_if(server.commands.cbegin(), server.commands.cend(), std::back_inserter(deles),
                 [](const QByteArray& c) { return c.startsWith("DELE"); });
    // Comparing the full list of DELE commands also catches a second one, which would remove a
    // message nobody chose.
    QCOMPARE(deles, dele.isEmpty() ? QByteArrayList() : QByteArrayList{dele});
    QVERIFY(!client.isConnected());
}

// Sets up a QCoreApplication, whose event loop the sockets and timers need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestPop3Client)
#include "tst_pop3client.moc"
