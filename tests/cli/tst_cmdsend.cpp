// `velmora send` end to end: the program reads Mail.ini and a card file and mails the card through
// the test Postfix; an independent POP3 reader checks what arrived.
#include "cardbox/cardlist.h"
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardmail/messagecards.h"
#include "cardmail/retrievedmessage.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcard.h"
#include "mail/mailsettings.h"
#include "tests/support/mailstack.h"
#include "tests/support/pythonreader.h"
#include "tests/support/runcli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Sends a card from a temporary home folder and inspects the mail that reaches the recipients'
// mailboxes. initTestCase runs first and fills the state the other slots share: the running mail
// servers, the home and the card in it. Each slot then calls velmora(), which writes the settings
// anew and sends as the first test user. The slots that expect mail clear the mailboxes beforehand
// and wait for delivery, so their message counts hold whatever ran before.
class TestCmdSend : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sendsCardFile();
    void emptySubjectFieldSendsNoSubject();
    void withAVCardForEveryMailProgram();
    void failuresAndUsage();

private:
    // Runs velmora with Mail.ini for user (password as given); returns the exit code.
    int velmora(const QStringList& args, const QString& password, QByteArray* err = nullptr, bool trace = false);
    // Returns the mailbox as the Python script prints it, one JSON object per message, or an empty
    // array if reading failed.
    QJsonArray mailbox(const QString& user);

    // Empty until initTestCase fills it. The other slots use it unchecked, since Qt Test does not
    // run them when initTestCase fails.
    std::optional<MailStack> m_stack;
    QTemporaryDir m_home;
    QString m_card;
};

void TestCmdSend::initTestCase()
{
    m_stack = MailStack::load();
    if (!m_stack)
        QFAIL("mail servers not running");
    // Two users are needed because sendsCardFile mails to two recipients.
    QVERIFY(m_stack->users.size() >= 2 && m_home.isValid());

    TmsVCard card;
    // The record holds GBK bytes, so the names are converted before they are assigned. No other
    // fields are set, which emptySubjectFieldSendsNoSubject relies on.
    card.Identification.FormattedName = Gbk::fromUnicode(QStringLiteral("张三"));
    card.BusinessInfo.Company.Name = Gbk::fromUnicode(QStringLiteral("维莫拉公司"));
    m_card = m_home.filePath(QStringLiteral("zhang.obn"));
    // The order matters: the conversion on the next line works on the file this one writes, at the
    // same path.
    card.SaveToFile(m_card);
    CardTextToCardFile(m_card);
}

int TestCmdSend::velmora(const QStringList& args, const QString& password, QByteArray* err, bool trace)
{
    const QString user = m_stack->users[0];
    MailPageValues values;
    values.popPort = "110";
    values.email = m_stack->address(user).toLatin1();
    values.smtpServer = m_stack->host.toLatin1();
    values.smtpPort = QByteArray::number(m_stack->smtpPort);
    values.smtpAccount = user.toLatin1();
    // Taken from the caller and not from m_stack, so that a test can log in with a wrong password.
    values.smtpPassword = password.toUtf8();
    values.authType = true;
    MailSettings settings;
    // Rewritten on every call, so a password given to one run does not affect the next.
    SaveMailSettings(m_home.filePath(QStringLiteral("Mail.ini")), values, settings);

    CliOptions options;
    options.home = m_home.path();
    options.trace = trace;
    const CliRun run = runCli(QStringList{QStringLiteral("send")} + args, options);
    // Replaces the earlier content, so one variable can serve several runs in a row.
    if (err)
        *err = run.err;
    return run.exitCode;
}

QJsonArray TestCmdSend::mailbox(const QString& user)
{
    QProcess reader;
    reader.start(QStringLiteral("python3"),
                 {QStringLiteral(VELMORA_TEST_DATA "/../tools/read_card_mail.py"), m_stack->host,
                  QString::number(m_stack->pop3Port), user, m_stack->password(user)});
    // A reader that fails or takes over a minute gives an empty array, which the callers' size
    // checks report as a failure.
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
}

void TestCmdSend::sendsCardFile()
{
    const QString a = m_stack->users[0], b = m_stack->users[1];
    m_stack->clearMailbox(a);
    m_stack->clearMailbox(b);
    // Separated by the full-width comma a Chinese input method types.
    const QString to = m_stack->address(a) + QStringLiteral("，李四 <") + m_stack->address(b) + QLatin1Char('>');
    QByteArray err;
    // The value of --subject names a card field, not the text itself: company puts the card's
    // company name in the subject.
    QCOMPARE(velmora({QStringLiteral("--to"), to, QStringLiteral("--subject"), QStringLiteral("company"),
                      QStringLiteral("--priority"), QStringLiteral("1"), m_card},
                     m_stack->password(a), &err),
             0);
    QCOMPARE(err, QByteArray());
    // Delivery goes on after velmora has exited, so the test waits up to 10 seconds for the
    // message before reading the mailbox.
    QVERIFY(m_stack->waitForMessages(b, 1, 10000));
    const QJsonArray messages = mailbox(b);
    QCOMPARE(messages.size(), 1);
    const QJsonObject mail = messages.first().toObject();
    QCOMPARE(mail[QStringLiteral("subject")].toString(), QStringLiteral("维莫拉公司"));
    // The option counts from 0 and the header from 1, so --priority 1 arrives as 2.
    QCOMPARE(mail[QStringLiteral("x_priority")].toString(), QStringLiteral("2"));
    QCOMPARE(mail[QStringLiteral("to")].toArray().size(), 2);

    QByteArrayList body;
    for (const QJsonValue& line : mail[QStringLiteral("body")].toArray())
        body.append(line.toString().toLatin1());
    // The body is the card file encoded once more.
    QCOMPARE(DecodeCardLines(body), ReadLinesFromFile(m_card));
}

// --attach-vcard: the card lines stay the first part, unchanged, for Velmora; a standard mail
// program (Python's email, vobject) finds the attachment card.vcf and reads the card from it.
void TestCmdSend::withAVCardForEveryMailProgram()
{
    const QString a = m_stack->users[0];
    m_stack->clearMailbox(a);
    QCOMPARE(velmora({QStringLiteral("--to"), m_stack->address(a), QStringLiteral("--attach-vcard"), m_card},
                     m_stack->password(a)),
             0);
    QVERIFY(m_stack->waitForMessages(a, 1, 10000));
    // first() needs a list that is not empty, which the wait above has ensured.
    const QByteArray raw = m_stack->messages(a).first();

    const RetrievedMessage received = ParseRetrievedMessage(raw);
    // If no card is found in the text part, value_or gives an empty list and the comparison fails
    // instead of reading an empty optional.
    QCOMPARE(MessageCards::CardFileOfBody(received.textLines()).value_or(QByteArrayList()), ReadLinesFromFile(m_card));
    QCOMPARE(received.vcards.size(), 1);

    // Prints three lines: the number of attachments with the first one's name, the formatted name
    // in the vCard, and the number of defects the parser found in the message, which must be 0.
    const QByteArray read = RunPython(QStringLiteral("import sys, email, email.policy, vobject\n"
                                                     "m = email.message_from_bytes(sys.stdin.buffer.read(), "
                                                     "policy=email.policy.default)\n"
                                                     "parts = list(m.iter_attachments())\n"
                                                     "print(len(parts), parts[0].get_filename())\n"
                                                     "print(vobject.readOne(parts[0].get_content()).fn.value)\n"
                                                     "print(len(m.defects))"),
                                      raw);
    QCOMPARE(QString::fromUtf8(read).trimmed(), QStringLiteral("1 card.vcf\n张三\n0"));
}

void TestCmdSend::emptySubjectFieldSendsNoSubject()
{
    const QString a = m_stack->users[0];
    m_stack->clearMailbox(a);
    // With the trace on: the exchange goes to stderr, the credentials never do.
    QByteArray trace;
    // The card has no honorific, so this field yields an empty subject.
    QCOMPARE(velmora({QStringLiteral("--to"), m_stack->address(a), QStringLiteral("--subject"),
                      QStringLiteral("honorific"), m_card},
                     m_stack->password(a), &trace, true),
             0);
    QVERIFY2(trace.contains(QByteArray("C: MAIL FROM:<" + m_stack->address(a).toLatin1() + '>')), trace.constData());
    QVERIFY(trace.contains("C: AUTH LOGIN"));
    // AUTH LOGIN sends user name and password in base64, so the password is searched for in both
    // forms. The user name is searched for in base64 only, as its plain form may rightly appear in
    // the sender's address.
    for (const QByteArray& secret :
         {m_stack->password(a).toUtf8(), m_stack->password(a).toUtf8().toBase64(), a.toUtf8().toBase64()})
        QVERIFY2(!trace.contains(secret), secret.constData());
    QVERIFY(m_stack->waitForMessages(a, 1, 10000));
    const QJsonArray messages = mailbox(a);
    QCOMPARE(messages.size(), 1);
    // Null stands for a message without the header; an empty Subject line would give an empty
    // string and fail.
    QVERIFY(messages.first().toObject()[QStringLiteral("subject")].isNull());
    // No --priority was given, so this is the default, the middle of the header's range from 1 to
    // 5.
    QCOMPARE(messages.first().toObject()[QStringLiteral("x_priority")].toString(), QStringLiteral("3"));
}

void TestCmdSend::failuresAndUsage()
{
    const QString a = m_stack->users[0];
    QByteArray err;
    // The server's own reply has to reach the user: 5.7.8 is the standard mail status code for
    // rejected credentials.
    QCOMPARE(velmora({QStringLiteral("--to"), m_stack->address(a), m_card}, QStringLiteral("wrong"), &err), 1);
    QVERIFY2(err.contains("5.7.8") && err.contains("authentication failed"), err.constData());

    QCOMPARE(velmora({QStringLiteral("--to"), m_stack->address(a), m_home.filePath(QStringLiteral("none.obn"))},
                     m_stack->password(a), &err),
             1);
    QVERIFY2(err.contains("Cannot open file"), err.constData());

    // From here on the command line itself is wrong: no recipient, a priority above 4, and a
    // subject field that is not accepted. Each gives 2, although the password is right and the
    // card exists.
    QCOMPARE(velmora({m_card}, m_stack->password(a)), 2);
    QCOMPARE(velmora({QStringLiteral("--to"), m_stack->address(a), QStringLiteral("--priority"), QStringLiteral("5"),
                      m_card},
                     m_stack->password(a)),
             2);
    QCOMPARE(velmora({QStringLiteral("--to"), m_stack->address(a), QStringLiteral("--subject"), QStringLiteral("age"),
                      m_card},
                     m_stack->password(a)),
             2);
}

QTEST_GUILESS_MAIN(TestCmdSend)
#include "tst_cmdsend.moc"
