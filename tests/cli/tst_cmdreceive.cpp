// `velmora receive` against the real Dovecot of the test mail stack.
#include "cardfile/linefile.h"
#include "mail/mailsettings.h"
#include "tests/support/cardmailbox.h"
#include "tests/support/mailstack.h"
#include "tests/support/runcli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

class TestCmdReceive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void listsAndStoresCards();
    void refusedLoginFails();

private:
    int velmora(const QStringList& args, const QByteArray& password, QByteArray* out, QByteArray* err);
    std::optional<MailStack> m_stack;
    QString m_user;
    QTemporaryDir m_home;
};

void TestCmdReceive::initTestCase()
{
    m_stack = MailStack::load();
    if (!m_stack)
        QFAIL("mail servers not running");
    m_user = m_stack->users.value(m_stack->users.size() - 1); // the mailbox other mail tests leave alone
    QVERIFY(m_home.isValid());
}

int TestCmdReceive::velmora(const QStringList& args, const QByteArray& password, QByteArray* out, QByteArray* err)
{
    MailPageValues values;
    values.popServer = m_stack->host.toLatin1();
    values.popPort = QByteArray::number(m_stack->pop3Port);
    values.popAccount = m_user.toLatin1();
    values.popPassword = password;
    values.smtpPort = "25";
    MailSettings settings;
    SaveMailSettings(m_home.filePath(QStringLiteral("Mail.ini")), values, settings);

    CliOptions options;
    options.home = m_home.path();
    options.trace = true;
    const CliRun run = runCli(QStringList{QStringLiteral("receive")} + args, options);
    *out = run.out;
    *err = run.err;
    return run.exitCode;
}

void TestCmdReceive::listsAndStoresCards()
{
    m_stack->clearMailbox(m_user);
    const auto box = CardMailbox::messages();
    QVERIFY(m_stack->deliver(m_user, box[1].raw));     // "李四", a card
    QVERIFY(m_stack->deliver(m_user, box.last().raw)); // no card
    const QByteArray password = m_stack->password(m_user).toUtf8();
    QByteArray out;
    QByteArray err;
    QCOMPARE(velmora({QStringLiteral("--store"), QStringLiteral("--json")}, password, &out, &err), 0);
    QVERIFY2(!err.contains(password), "the trace must not show the password");
    QVERIFY(err.contains("PASS ********"));
    const QJsonArray rows = QJsonDocument::fromJson(out).array();
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.at(0).toObject();
    QCOMPARE(row.value(QStringLiteral("subject")).toString(), QStringLiteral("李四"));
    QCOMPARE(row.value(QStringLiteral("from")).toString(), QStringLiteral("sender2@velmora.test"));
    const QString file = row.value(QStringLiteral("file")).toString();
    QCOMPARE(file, m_home.filePath(QStringLiteral("card/李四.obn")));
    QCOMPARE(ReadLinesFromFile(file), EncodeCardLines(CardMailbox::cardText("李四")));

    // Without --json: one tab-separated line per card; without --store: no file column.
    QCOMPARE(velmora({}, password, &out, &err), 0);
    QCOMPARE(out.count('\n'), 1);
    QVERIFY(out.startsWith(QStringLiteral("李四\tsender2@velmora.test\t").toUtf8()));
    QVERIFY(out.endsWith("\t\n"));
    m_stack->clearMailbox(m_user);
}

void TestCmdReceive::refusedLoginFails()
{
    QByteArray out;
    QByteArray err;
    QCOMPARE(velmora({}, "wrong-password", &out, &err), 1);
    QVERIFY(out.isEmpty());
    QVERIFY(err.contains("login was refused"));
    QVERIFY(!err.contains("wrong-password"));
    QCOMPARE(velmora({QStringLiteral("--bogus")}, "x", &out, &err), 2);
}

QTEST_GUILESS_MAIN(TestCmdReceive)
#include "tst_cmdreceive.moc"
