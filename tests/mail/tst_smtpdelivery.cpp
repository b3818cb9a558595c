// Cards sent through the real Postfix of the test mail stack, read back over Dovecot's POP3 by an
// independent reader (Python's poplib and email package).
#include "cardfile/cardform.h"
#include "cardmail/cardmessage.h"
#include "cardrecord/gbk.h"
#include "mail/smtpsession.h"
#include "tests/support/gbktext.h"
#include "tests/support/mailstack.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The empty entry is deliberate: the encoded body must have as many lines as this list, so a blank
// line may neither vanish nor merge with its neighbour. The first line must also come through two
// encodings unchanged.
const QByteArrayList kCardText{
    "QuorinVelmora", "BEGIN:ORBINE", "VERSION:1.5", gbk("N:张;三"), gbk("FN:张三"), "", "EMAIL;INTERNET:zhang@x.org",
    "END:ORBINE"};

// Blocks for up to a minute while the script runs as a child process. A script that can't start,
// overruns or exits with an error gives an empty array, as does output that isn't JSON, so the
// caller sees a failure as a wrong message count.
QJsonArray readMailbox(const MailStack& stack, const QString& user)
{
    QProcess reader;
    reader.start(QStringLiteral("python3"), {QStringLiteral(VELMORA_TEST_DATA "/../tools/read_card_mail.py"),
                                             stack.host, QString::number(stack.pop3Port), user, stack.password(user)});
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0) {
        qWarning() << reader.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
}

} // namespace

class TestSmtpDelivery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cardReachesTwoMailboxes();
    void wrongPasswordGivesServerText();

private:
    // Filled once by initTestCase. The tests dereference it without a check, relying on Qt Test to
    // skip them when initTestCase fails.
    std::optional<MailStack> m_stack;
};

void TestSmtpDelivery::initTestCase()
{
    m_stack = MailStack::load();
    if (!m_stack)
        QFAIL("mail servers not running");
    // cardReachesTwoMailboxes reads users[0] and users[1], so fewer than two accounts must stop
    // the run here.
    QVERIFY(m_stack->users.size() >= 2);
}

void TestSmtpDelivery::cardReachesTwoMailboxes()
{
    const MailStack& stack = *m_stack;
    const QString sender = stack.users[0], second = stack.users[1];
    // Both mailboxes are emptied first, because the checks further down expect exactly one message
    // in each.
    stack.clearMailbox(sender);
    stack.clearMailbox(second);

    CardMessage message;
    message.personalEmail = gbk("张三") + " <" + stack.address(sender).toLatin1() + '>';
    message.recipients =
        stack.address(sender).toLatin1() + ", " + gbk("李四") + " <" + stack.address(second).toLatin1() + '>';
    message.subject = gbk("张三的名片");
    message.priority = 0;
    // Encoded twice here and therefore decoded twice at the end of the test; the two counts must
    // stay equal.
    message.body = EncodeCardLines(EncodeCardLines(kCardText));

    SmtpSession session;
    QByteArrayList trace;
    session.setTraceSink([&trace](const QByteArray& line) { trace.append(line); });
    // The spies are attached before send() so that no signal can be missed. A failed send makes
    // the wait on finished run out its 30 seconds.
    QSignalSpy finished(&session, &SmtpSession::finished);
    QSignalSpy failed(&session, &SmtpSession::failed);
    session.send({stack.host, quint16(stack.smtpPort), sender.toUtf8(), stack.password(sender).toUtf8(), true},
                 cardEnvelope(message), cardMessageText(message, QDateTime::currentDateTime()));
    QVERIFY(finished.wait(30000));
    QCOMPARE(failed.size(), 0);

    // The message as we wrote it, with a Message-ID and MIME-Version of its own.
    const qsizetype dataAt = trace.indexOf("C: DATA");
    QVERIFY(dataAt > 0);
    QVERIFY(trace.contains("C: AUTH LOGIN"));
    // Skips the DATA command and the server's answer to it, and stops before the closing dot. With
    // DATA at index 20 and the dot at 35 this is mid(22, 13), entries 22 to 34.
    const QByteArrayList sent = trace.mid(dataAt + 2, trace.indexOf("C: .") - dataAt - 2);
    QVERIFY(!sent.isEmpty());
    for (const QByteArray& line : sent) {
        for (const char* absent : {"C: X-Mailer:", "C: Content-Transfer-Encoding:"})
            QVERIFY2(!line.startsWith(absent), line.constData());
    }
    QVERIFY(sent.contains("C: MIME-Version: 1.0"));
    QVERIFY(
        std::any_of(sent.begin(), sent.end(), [](const QByteArray& l) { return l.startsWith("C: Message-ID: <"); }));

    // Postfix accepting the message doesn't mean it is in the mailbox yet, so delivery is waited
    // for before the reader runs.
    QVERIFY(stack.waitForMessages(sender, 1, 10000));
    QVERIFY(stack.waitForMessages(second, 1, 10000));
    for (const QString& user : {sender, second}) {
        const QJsonArray messages = readMailbox(stack, user);
        QCOMPARE(messages.size(), 1);
        const QJsonObject mail = messages.first().toObject();
        QCOMPARE(mail[QStringLiteral("subject")].toString(), QStringLiteral("张三的名片"));
        QCOMPARE(mail[QStringLiteral("to")].toArray().toVariantList(),
                 (QVariantList{stack.address(sender), stack.address(second)}));
        QCOMPARE(mail[QStringLiteral("from")].toArray().toVariantList(), QVariantList{stack.address(sender)});
        // The priority set as 0 above has to arrive as 1 in the header.
        QCOMPARE(mail[QStringLiteral("x_priority")].toString(), QStringLiteral("1"));
        QVERIFY(mail[QStringLiteral("headers")].toArray().contains(QStringLiteral("MIME-Version")));

        QByteArrayList body;
        for (const QJsonValue& line : mail[QStringLiteral("body")].toArray())
            body.append(line.toString().toLatin1());
        QCOMPARE(body.size(), kCardText.size());
        QCOMPARE(body.first(), QByteArray("QuorinVelmora"));
        QCOMPARE(DecodeCardLines(DecodeCardLines(body)), kCardText);
    }
}

void TestSmtpDelivery::wrongPasswordGivesServerText()
{
    const MailStack& stack = *m_stack;
    const QString user = stack.users[0];
    SmtpSession session;
    QSignalSpy failed(&session, &SmtpSession::failed);
    QSignalSpy disconnected(&session, &SmtpSession::disconnected);
    // The account is real and only the password is wrong, so the refusal must come from the login
    // step, before the envelope or the message matters.
    session.send({stack.host, quint16(stack.smtpPort), user.toUtf8(), "not-the-password", true},
                 {stack.address(user).toLatin1(), {stack.address(user).toLatin1()}}, "Subject: x\r\n\r\nx\r\n");
    QVERIFY(failed.wait(30000));
    const QString text = failed.first().first().toString();
    // Said in Chinese with the server, and the server's own answer on a line of its own.
    QVERIFY2(
        text.startsWith(QStringLiteral("无法登录 SMTP 服务器 %1:%2：用户名或密码不正确。\r服务器的回答：535 5.7.8 ")
                            .arg(stack.host)
                            .arg(stack.smtpPort)) &&
            text.contains(QStringLiteral("authentication failed")),
        qPrintable(text));
    // Checked without another wait: the connection must already have been reported closed, once,
    // when the failure is handled.
    QCOMPARE(disconnected.size(), 1);
}

QTEST_GUILESS_MAIN(TestSmtpDelivery)
#include "tst_smtpdelivery.moc"
