// MailStack, the mail tests' view of the test servers: reading the env file, and the Maildir
// helpers checked against the running Dovecot.
#include "tests/support/mailstack.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A minimal blocking POP3 conversation; enough to see what Dovecot makes of a mailbox.
class Pop3Probe {
public:
    // This only starts connecting; the first line() call waits for the connection and the
    // greeting.
    Pop3Probe(const QString& host, int port) { socket.connectToHost(host, quint16(port)); }

    // Returns one reply without its line end, or an empty array when the server stays silent for 5
    // seconds or closes the connection. An empty array starts with neither "+OK" nor "-ERR", so a
    // dead server fails both kinds of check.
    QByteArray line()
    {
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(5000))
                return {};
        return socket.readLine().trimmed();
    }
    // Reads one reply line only. After a command with a multi-line reply, the remaining lines
    // would be taken as the answers to later commands.
    QByteArray command(const QByteArray& text)
    {
        socket.write(text + "\r\n");
        return line();
    }
    // The greeting has to be read first, or it would pass for the reply to USER and shift each
    // later reply by one. The result is the reply to PASS, or whichever earlier reply stopped the
    // login. Call it once per connection.
    QByteArray login(const QString& user, const QString& password)
    {
        if (!line().startsWith("+OK"))
            return "no greeting";
        const QByteArray reply = command("USER " + user.toUtf8());
        return reply.startsWith("+OK") ? command("PASS " + password.toUtf8()) : reply;
    }

private:
    QTcpSocket socket;
};

// Line ends are CR LF throughout, because POP3 counts them that way: size() can then be compared
// with what STAT reports.
QByteArray sampleMessage(const QByteArray& subject)
{
    return "From: bob@velmora.test\r\nTo: alice@velmora.test\r\nSubject: " + subject + "\r\n\r\nline one\r\n";
}

} // namespace

// The shellWord and loadFile tests need nothing but a temporary directory. The others call
// MailStack::load() and fail, rather than skip, when it finds no running stack. They use the real
// mailboxes of alice and bob, so they empty them before counting.
class TestMailStackSupport : public QObject {
    Q_OBJECT

private slots:
    void shellWord_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("word");
        QTest::newRow("bare") << QByteArray("127.0.0.1") << QStringLiteral("127.0.0.1");
        QTest::newRow("single quotes keep spaces")
            << QByteArray("'alice bob carol'") << QStringLiteral("alice bob carol");
        QTest::newRow("single quotes keep backslash and dollar")
            << QByteArray("'c4rol (pw)=[x]\\y^~$%'") << QStringLiteral("c4rol (pw)=[x]\\y^~$%");
        // The shell idiom for a quote within single quotes: 'it' ends, \' adds a bare quote, and
        // 's' opens a new quoted stretch, all joined into one word.
        QTest::newRow("quote inside single quotes") << QByteArray("'it'\\''s'") << QStringLiteral("it's");
        QTest::newRow("double quotes unescape") << QByteArray("\"a\\\"b\\\\c\\d\"") << QStringLiteral("a\"b\\c\\d");
        QTest::newRow("backslash outside quotes") << QByteArray("a\\ b") << QStringLiteral("a b");
        QTest::newRow("empty") << QByteArray("''") << QString();
        // C3 A4 is one letter in UTF-8, so the bytes must be decoded together and not one by one.
        QTest::newRow("utf-8") << QByteArray("'p\xc3\xa4ss'") << QStringLiteral("p\u00e4ss");
    }
    void shellWord()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, word);
        QCOMPARE(MailStack::shellWord(value), word);
    }

    void loadFileNeedsEveryPortAndUser()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Leaves out VELMORA_WRONG_CERT_NAME and VELMORA_MAIL_CA_FILE, which loadFile() does not
        // insist on. The quoted passwords check that values go through shellWord().
        const QByteArray complete =
            "VELMORA_MAIL_HOST=127.0.0.1\n"
            "VELMORA_MAIL_DOMAIN=velmora.test\n"
            "VELMORA_SMTP_PORT=2525\nVELMORA_SMTP_STARTTLS_REQUIRED_PORT=2587\n"
            "VELMORA_SMTPS_PORT=2465\nVELMORA_POP3_PORT=2110\nVELMORA_POP3S_PORT=2995\n"
            "VELMORA_IMAP_PORT=2143\nVELMORA_IMAPS_PORT=2993\nVELMORA_IMAPS_WRONG_CERT_PORT=3993\n"
            "VELMORA_SMTP_WRONG_CERT_PORT=3525\nVELMORA_SMTPS_WRONG_CERT_PORT=3465\n"
            "VELMORA_POP3_WRONG_CERT_PORT=3110\nVELMORA_POP3S_WRONG_CERT_PORT=3995\n"
            "VELMORA_MAIL_USERS='alice bob'\n"
            "VELMORA_MAIL_PASSWORD_alice='a b'\nVELMORA_MAILDIR_alice=/m/alice\n"
            "VELMORA_MAIL_PASSWORD_bob='x'\\''y'\nVELMORA_MAILDIR_bob=/m/bob\n";
        // Truncates, so each call replaces the previous file. The QFile closes on return, which
        // puts the text on disk before loadFile() reads it.
        const auto write = [&](const QByteArray& text) {
            QFile file(dir.filePath(QStringLiteral("env")));
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
        };

        QVERIFY(write(complete));
        const auto stack = MailStack::loadFile(dir.filePath(QStringLiteral("env")));
        QVERIFY(stack);
        QCOMPARE(stack->smtpStarttlsRequiredPort, 2587);
        QCOMPARE(stack->pop3sWrongCertPort, 3995);
        QCOMPARE(stack->imapsPort, 2993);
        QCOMPARE(stack->imapsWrongCertPort, 3993);
        QCOMPARE(stack->users, QStringList({QStringLiteral("alice"), QStringLiteral("bob")}));
        QCOMPARE(stack->password(QStringLiteral("alice")), QStringLiteral("a b"));
        QCOMPARE(stack->password(QStringLiteral("bob")), QStringLiteral("x'y"));
        QCOMPARE(stack->maildir(QStringLiteral("bob")), QStringLiteral("/m/bob"));
        QCOMPARE(stack->address(QStringLiteral("bob")), QStringLiteral("bob@velmora.test"));

        // A half-written or stale file must not pass for a running stack.
        for (const QByteArray& missing :
             {QByteArray("VELMORA_POP3S_PORT=2995\n"), QByteArray("VELMORA_IMAP_PORT=2143\n"),
              QByteArray("VELMORA_MAILDIR_bob=/m/bob\n"), QByteArray("VELMORA_MAIL_HOST=127.0.0.1\n")}) {
            // replace() changes its object in place, so it works on a copy and each round lacks
            // exactly one line.
            QVERIFY(write(QByteArray(complete).replace(missing, "")));
            QVERIFY2(!MailStack::loadFile(dir.filePath(QStringLiteral("env"))), missing.constData());
        }
        // The key is present but its value is empty, which is no number and so no port.
        QVERIFY(write(QByteArray(complete).replace("VELMORA_SMTP_PORT=2525", "VELMORA_SMTP_PORT=")));
        QVERIFY(!MailStack::loadFile(dir.filePath(QStringLiteral("env"))));
        QVERIFY(!MailStack::loadFile(dir.filePath(QStringLiteral("absent"))));
    }

    void everyUserLogsInWithTheLoadedPassword()
    {
        const auto stack = MailStack::load();
        QVERIFY2(stack, "VELMORA_MAILSTACK_ENV names no usable env file: mail servers not running");
        QCOMPARE(stack->users.size(), 3);
        for (const QString& user : stack->users) {
            Pop3Probe right(stack->host, stack->pop3Port);
            QVERIFY2(right.login(user, stack->password(user)).startsWith("+OK"), qPrintable(user));
            // A fresh connection, since login() expects a greeting. Asking for "-ERR" rather than
            // for anything but "+OK" makes sure that the server answered and refused the password.
            Pop3Probe wrong(stack->host, stack->pop3Port);
            QVERIFY(wrong.login(user, stack->password(user) + QLatin1Char('!')).startsWith("-ERR"));
        }
    }

    void deliveredMessagesAreCountedAndServed()
    {
        const auto stack = MailStack::load();
        QVERIFY(stack);
        const QString alice = QStringLiteral("alice");
        stack->clearMailbox(alice);
        QCOMPARE(stack->countMessages(alice), 0);

        QVERIFY(stack->deliver(alice, sampleMessage("first")));
        QVERIFY(stack->deliver(alice, sampleMessage("second")));
        QCOMPARE(stack->countMessages(alice), 2);
        // Both messages may arrive within the same second, so this also checks that the rest of
        // the file name keeps them in order.
        QCOMPARE(stack->messages(alice), QList<QByteArray>({sampleMessage("first"), sampleMessage("second")}));

        // Dovecot serves them, and once it has moved them to cur/ they still count.
        Pop3Probe pop(stack->host, stack->pop3Port);
        QVERIFY(pop.login(alice, stack->password(alice)).startsWith("+OK"));
        // STAT gives the count and the total size: 76 bytes for "first" and 77 for "second" make
        // "+OK 2 153".
        QCOMPARE(pop.command("STAT"), QByteArray("+OK 2 ") + QByteArray::number(sampleMessage("first").size() +
                                                                                sampleMessage("second").size()));
        // DELE only marks the message; POP3 removes it when the session ends with QUIT.
        QVERIFY(pop.command("DELE 1").startsWith("+OK"));
        QVERIFY(pop.command("QUIT").startsWith("+OK"));
        // Polls for up to 5 seconds, as the file need not be gone at the moment the reply to QUIT
        // arrives.
        QTRY_COMPARE_WITH_TIMEOUT(stack->countMessages(alice), 1, 5000);
        QCOMPARE(stack->messages(alice), QList<QByteArray>({sampleMessage("second")}));

        stack->clearMailbox(alice);
        QCOMPARE(stack->countMessages(alice), 0);
    }

    void waitForMessagesIsBoundedAndKeepsEventsFlowing()
    {
        const auto stack = MailStack::load();
        QVERIFY(stack);
        const QString bob = QStringLiteral("bob");
        stack->clearMailbox(bob);

        QElapsedTimer clock;
        clock.start();
        // Nothing is delivered, so the wait must use up its 300 ms. The upper bound of 2000 ms
        // leaves room for a slow machine.
        QVERIFY(!stack->waitForMessages(bob, 1, 300));
        QVERIFY(clock.elapsed() >= 300);
        QVERIFY(clock.elapsed() < 2000);

        // The message arrives from a timer while the wait runs: the wait must serve events.
        bool delivered = false;
        // The timer can fire only if waitForMessages() runs an event loop on this thread. If it
        // merely slept, nothing would be delivered and the wait would end in false.
        QTimer::singleShot(100, this, [&] { delivered = stack->deliver(bob, sampleMessage("late")); });
        QVERIFY(stack->waitForMessages(bob, 1, 5000));
        QVERIFY(delivered);
        stack->clearMailbox(bob);
    }
};

// Creates a QCoreApplication, which the event loop in waitForMessages() depends on.
QTEST_GUILESS_MAIN(TestMailStackSupport)
#include "tst_mailstack_support.moc"
