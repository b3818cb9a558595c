// The IMAP client against a scripted peer, for what a real server will not show on demand:
// literals cut anywhere, untagged data between the replies, NO, BAD and BYE, silence, and a
// server without UIDPLUS where another message is marked deleted.
#include "cardrecord/error.h"
#include "mail/imapclient.h"
#include "tests/support/cardmailbox.h"
#include "tests/support/scriptedpop3server.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Each test starts its own scripted server and gives it a function that maps a command to a reply.
// The server sends the greeting and replies as given, so it can speak IMAP despite its class name.
class TestImapClient : public QObject {
    Q_OBJECT
private slots:
    void literalsAndUntaggedDataBetweenReplies();
    void refusals_data();
    void refusals();
    void silentServer();
    void deleteWithoutUidplusLeavesOthersAlone();
    void controlBytesNeverReachTheServer();
};

namespace {

using Reply = ScriptedPop3Server::Reply;

// SASL-IR lets the client put the credentials on the AUTHENTICATE line itself, which is the form
// twoCards answers. UIDPLUS is absent here and is announced only after login.
const QByteArray Greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\r\n";

// A command holding this text was sent.
bool sent(const QByteArrayList& commands, const QByteArray& text)
{
    return std::any_of(commands.begin(), commands.end(), [&](const QByteArray& c) { return c.contains(text); });
}

QByteArray tagOf(const QByteArray& command)
{
    // The tag is what stands before the first blank. A reply must repeat it, or the client cannot
    // tell that its command is complete.
    return command.left(command.indexOf(' '));
}

QByteArray card(const char* name)
{
    // The replies take RFC822.SIZE and the literal lengths from the size of this message, so its
    // text can change without any number being adjusted.
    return "Subject: " + QByteArray(name) + "\r\nFrom: x@y\r\n\r\n" + CardMailbox::cardBody(name);
}

// A mailbox of two cards with UIDs 4 and 9 in folder INBOX (UIDVALIDITY 7), answered with every
// kind of untagged data a server may mix in.
ScriptedPop3Server::Script twoCards(QByteArray* fetchedAt = nullptr)
{
    // The pointer is captured by value, so the array it points to must live as long as the script
    // is in use; null means the fetch command is not recorded.
    return [fetchedAt](const QByteArray& c) -> Reply {
        const QByteArray tag = tagOf(c);
        const QByteArray rest = c.mid(tag.size() + 1);
        if (rest.startsWith("AUTHENTICATE PLAIN "))
            return {tag + " OK [CAPABILITY IMAP4rev1 UIDPLUS] Logged in\r\n"};
        // UIDVALIDITY 7 becomes the first half of each row's uidl, and UIDNEXT 15 tells the client
        // on a later receive whether new mail has come.
        if (rest.startsWith("EXAMINE"))
            return {"* FLAGS (\\Seen \\Deleted)\r\n* 12 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] ok\r\n"
                    "* OK [UIDNEXT 15] ok\r\n" +
                    tag + " OK [READ-ONLY] done\r\n"};
        // The FETCH for message 3 was not asked for and carries no UID, so it must not turn into a
        // row. Every UID SEARCH gets this same answer, also the later check of known UIDs.
        if (rest.startsWith("UID SEARCH"))
            return {"* 13 EXISTS\r\n* SEARCH 4 9\r\n* 3 FETCH (FLAGS (\\Seen))\r\n" + tag + " OK search\r\n"};
        // This test has to stand before the general UID FETCH below, which would also match a
        // request for sizes. The two answers name UID and size in opposite order, so the client
        // cannot rely on position.
        if (rest.endsWith("(UID RFC822.SIZE)"))
            return {"* 2 FETCH (UID 4 RFC822.SIZE " + QByteArray::number(card("A").size()) +
                    ")\r\n* 7 FETCH (RFC822.SIZE " + QByteArray::number(card("B").size()) + " UID 9)\r\n" + tag +
                    " OK sizes\r\n"};
        if (rest.startsWith("UID FETCH")) {
            if (fetchedAt)
                *fetchedAt = rest;
            const QByteArray a = card("A");
            const QByteArray b = card("B");
            // A literal is its length in braces, CRLF, then exactly that many bytes. For message 7
            // the UID follows the literal, so the client learns whose body it was only after
            // reading it.
            return {"* 2 FETCH (UID 4 RFC822.SIZE " + QByteArray::number(a.size()) + " BODY[] {" +
                    QByteArray::number(a.size()) + "}\r\n" + a + ")\r\n* 5 FETCH (FLAGS (\\Recent))\r\n" +
                    "* 7 FETCH (BODY[] {" + QByteArray::number(b.size()) + "}\r\n" + b + " UID 9)\r\n" + tag +
                    " OK fetched\r\n"};
        }
        // The second member makes the server close the connection after the reply. This BYE is the
        // normal end of a session, unlike the one in refusals.
        if (rest == "LOGOUT")
            return {"* BYE bye\r\n" + tag + " OK\r\n", true};
        // An unexpected command is refused at once and does not leave the client waiting for a
        // reply.
        return {tag + " BAD unknown\r\n"};
    };
}

bool finish(ImapClient& client, bool receive, const RetrievedMessage& row = {})
{
    // The spy is connected before the call because the signal may come during it; waiting then
    // would only wait for a second one, hence the isEmpty test. The signal also follows a failure,
    // so callers must check the outcome themselves.
    QSignalSpy finished(&client, &ImapClient::finished);
    if (receive)
        client.receive();
    else
        client.deleteReceived(row);
    return !finished.isEmpty() || finished.wait(10000);
}

ImapClient::Settings settingsFor(const ScriptedPop3Server& server)
{
    return {QStringLiteral("127.0.0.1"), server.port(), "user", "secret", MailSecurity::None, "INBOX"};
}

} // namespace

void TestImapClient::literalsAndUntaggedDataBetweenReplies()
{
    ScriptedPop3Server server(Greeting);
    QByteArray fetched;
    server.setScript(twoCards(&fetched));
    QTemporaryDir state;
    ImapClient client;
    client.setSettings(settingsFor(server));
    client.setStateFolder(state.path());
    QVERIFY(finish(client, true));
    QVERIFY2(!client.hasError(), qPrintable(client.failure().text));
    QCOMPARE(client.messages().size(), size_t(2));
    QCOMPARE(client.messages()[0].subject, QByteArray("A"));
    // The uidl joins UIDVALIDITY and UID with a dot: 7 and 4 give "7.4".
    QCOMPARE(client.messages()[0].uidl, QByteArray("7.4"));
    QCOMPARE(client.messages()[1].subject, QByteArray("B"));
    QCOMPARE(client.messages()[1].uidl, QByteArray("7.9"));
    QCOMPARE(client.messages()[1].text, CardMailbox::cardBody("B"));
    // Both bodies come in one command, and PEEK keeps the server from marking them as read.
    QCOMPARE(fetched, QByteArray("UID FETCH 4,9 (UID BODY.PEEK[])"));
    // The size counts the whole message with its headers, while text above holds the body alone.
    QCOMPARE(client.messages()[1].size, card("B").size());
    // Command 0 is the login. Only the end is compared, as the tag comes first.
    QVERIFY(server.commands[1].endsWith("EXAMINE \"INBOX\""));
    // OR takes exactly two keys, so three alternatives need two of them. The range 1:* covers the
    // whole folder, as nothing is known yet.
    QVERIFY(server.commands[2].contains(
        "UID SEARCH UID 1:* OR OR BODY \"QuorinVelmora\" BODY \"BEGIN:VCARD\" TEXT \".vcf\""));

    // The next receive checks the two it knows; UIDNEXT is still 15, so there is nothing new to
    // search for.
    server.commands.clear();
    QVERIFY(finish(client, true));
    // Both rows are there although no body was fetched again, so their content comes from the
    // first receive.
    QCOMPARE(client.messages().size(), size_t(2));
    QVERIFY(!sent(server.commands, "UID FETCH"));
    QVERIFY(sent(server.commands, "UID SEARCH UID 4,9"));
    QVERIFY(!sent(server.commands, "UID SEARCH UID 15:*"));
}

void TestImapClient::refusals_data()
{
    QTest::addColumn<QByteArray>("step");  // the command the server answers badly
    QTest::addColumn<QByteArray>("reply"); // what it answers ("TAG" stands for the tag)
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("says");
    const int noLogin = int(ImapClient::Outcome::NotLoggedIn);
    const int failed = int(ImapClient::Outcome::Failed);
    // A refused login has an outcome of its own, apart from Failed.
    QTest::newRow("login refused") << QByteArray("AUTHENTICATE") << QByteArray("TAG NO [AUTHENTICATIONFAILED] nope")
                                   << noLogin << QStringLiteral("无法登录");
    QTest::newRow("folder missing") << QByteArray("EXAMINE") << QByteArray("TAG NO Mailbox doesn't exist: INBOX")
                                    << failed << QStringLiteral("拒绝了请求 EXAMINE \"INBOX\"");
    QTest::newRow("search bad") << QByteArray("UID SEARCH") << QByteArray("TAG BAD Error in IMAP command") << failed
                                << QStringLiteral("拒绝了请求 UID SEARCH");
    // A closing "CLOSE" is not sent; it tells the script in refusals to hang up after the bytes
    // before it.
    QTest::newRow("bye during fetch") << QByteArray("UID FETCH") << QByteArray("* BYE Server shutting down.\r\nCLOSE")
                                      << failed << QStringLiteral("Server shutting down.");
    // The literal promises 500 bytes, but only the 12 of "Subject: A" and its line end arrive
    // before the connection closes.
    QTest::newRow("literal cut short") << QByteArray("UID FETCH")
                                       << QByteArray("* 2 FETCH (UID 4 BODY[] {500}\r\nSubject: A\r\nCLOSE") << failed
                                       << QStringLiteral("连接中断");
    // No tagged reply follows and the connection stays open, so the error has to be found in the
    // line itself.
    QTest::newRow("unbalanced answer") << QByteArray("UID SEARCH") << QByteArray("* SEARCH 4 (9") << failed
                                       << QStringLiteral("不符合协议");
}

void TestImapClient::refusals()
{
    QFETCH(QByteArray, step);
    QFETCH(QByteArray, reply);
    QFETCH(int, outcome);
    QFETCH(QString, says);
    ScriptedPop3Server server(Greeting);
    const auto normal = twoCards();
    server.setScript([&](const QByteArray& c) -> Reply {
        // The commands before the chosen step get their normal answers, so the client really
        // reaches that step.
        if (!c.mid(tagOf(c).size() + 1).startsWith(step))
            return normal(c);
        QByteArray bytes = reply;
        bytes.replace("TAG", tagOf(c));
        // With "CLOSE" the bytes go out exactly as written, so a reply can stop inside a literal;
        // otherwise the final line end is added here.
        const bool close = bytes.endsWith("CLOSE");
        if (close)
            bytes.chop(5);
        else
            bytes += "\r\n";
        return {bytes, close};
    });
    QTemporaryDir state;
    ImapClient client;
    client.setSettings(settingsFor(server));
    client.setStateFolder(state.path());
    QSignalSpy failedSignal(&client, &ImapClient::failed);
    QVERIFY(finish(client, true));
    QCOMPARE(int(client.outcome()), outcome);
    QVERIFY2(client.failure().text.contains(says), qPrintable(client.failure().text));
    QVERIFY(client.failure().text.contains(QStringLiteral("IMAP 服务器 127.0.0.1")));
    // The failed signal is emitted once for Failed and not at all for a refused login.
    QCOMPARE(failedSignal.size(), outcome == int(ImapClient::Outcome::Failed) ? 1 : 0);
    QVERIFY(client.messages().empty());
}

void TestImapClient::silentServer()
{
    ScriptedPop3Server server(Greeting);
    const auto normal = twoCards();
    // An empty Reply sends nothing and leaves the connection open, so only the client's own
    // timeout can end the wait.
    server.setScript([&](const QByteArray& c) -> Reply { return c.contains("UID SEARCH") ? Reply{} : normal(c); });
    ImapClient client;
    client.setSettings(settingsFor(server));
    // 300 ms is far below the ten seconds finish allows, so the client gives up first.
    client.setReadTimeout(300);
    QVERIFY(finish(client, true));
    QCOMPARE(client.outcome(), ImapClient::Outcome::Failed);
    QCOMPARE(client.failure().kind, MailFailure::Kind::TimedOut);
    QVERIFY2(client.failure().text.contains(QStringLiteral("没有回应")), qPrintable(client.failure().text));
}

void TestImapClient::deleteWithoutUidplusLeavesOthersAlone()
{
    // Message 9 is ours; 11 was marked deleted by another program. EXPUNGE would take both.
    ScriptedPop3Server server("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\r\n");
    server.setScript([](const QByteArray& c) -> Reply {
        const QByteArray tag = tagOf(c);
        const QByteArray rest = c.mid(tag.size() + 1);
        if (rest.startsWith("AUTHENTICATE"))
            return {tag + " OK in\r\n"};
        // Deleting opens the folder with SELECT, because EXAMINE would make it read-only.
        if (rest.startsWith("SELECT"))
            return {"* 12 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK [READ-WRITE] done\r\n"};
        if (rest.startsWith("UID STORE"))
            return {tag + " OK stored\r\n"};
        // UID 11 in this answer is what must stop the client from expunging.
        if (rest == "UID SEARCH DELETED")
            return {"* SEARCH 9 11\r\n" + tag + " OK\r\n"};
        if (rest == "LOGOUT")
            return {"* BYE\r\n" + tag + " OK\r\n", true};
        return {tag + " BAD unexpected\r\n"};
    });
    ImapClient client;
    client.setSettings(settingsFor(server));
    RetrievedMessage row;
    row.uidl = "7.9";
    QVERIFY(finish(client, false, row));
    // The run completes although nothing was deleted; messageDeleted and the failure text tell the
    // user so.
    QCOMPARE(client.outcome(), ImapClient::Outcome::Completed);
    QVERIFY(!client.messageDeleted());
    QVERIFY(client.failure().text.contains(QStringLiteral("没有删除")));
    // This text would also match UID EXPUNGE, so neither form was sent.
    QVERIFY(!sent(server.commands, "EXPUNGE"));
    QVERIFY(sent(server.commands, "UID STORE 9 +FLAGS.SILENT (\\Deleted)"));
    // The mark set on message 9 is taken off again, or the next program to expunge would remove
    // the message after all.
    QVERIFY(sent(server.commands, "UID STORE 9 -FLAGS.SILENT (\\Deleted)"));

    // A row of another UIDVALIDITY names no message of this folder any more: nothing is stored.
    server.commands.clear();
    row.uidl = "6.9";
    QVERIFY(finish(client, false, row));
    QVERIFY(!client.messageDeleted());
    QVERIFY(!sent(server.commands, "UID STORE"));
}

void TestImapClient::controlBytesNeverReachTheServer()
{
    ScriptedPop3Server server(Greeting);
    server.setScript(twoCards());
    // The first folder name would smuggle in a second command line. The second needs its length
    // given, as the array would otherwise end at the NUL.
    for (const QByteArray& folder : {QByteArray("INBOX\r\nA1 DELETE INBOX"), QByteArray("a\0b", 3)}) {
        ImapClient client;
        ImapClient::Settings settings = settingsFor(server);
        settings.folder = folder;
        client.setSettings(settings);
        try {
            // The error is thrown from receive itself, before finished could be emitted, so finish
            // is not used here.
            client.receive();
            QFAIL("a folder with control bytes was taken");
        } catch (const VelmoraError& e) {
            QVERIFY2(e.text().startsWith(QStringLiteral("IMAP 文件夹含有控制字符")), qPrintable(e.text()));
        }
        QVERIFY(!client.isBusy());
    }
    // Neither folder name led to even a connection.
    QCOMPARE(server.connections, 0);
}

QTEST_GUILESS_MAIN(TestImapClient)
#include "tst_imapclient.moc"
