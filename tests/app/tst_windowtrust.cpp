// The main window asks before it trusts a server certificate that failed verification: the
// question shows the fingerprint, Yes stores it and goes on, No stores nothing and sends nothing.
#include "app/formobn.h"
#include "app/formprogress.h"
#include "app/receivecardpage.h"
#include "app/sendcardpage.h"
#include "mail/pop3client.h"
#include "mail/secureconnection.h"
#include "mail/smtpsession.h"
#include "mail/trustedservers.h"
#include "tests/support/formcontrols.h"
#include "tests/support/mailstack.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testhome.h"
#include "tests/support/tlstestcard.h"
#include "ui_pagebusinesscard.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

// The mail stack is loaded once for the whole run, while home, dialogs and form are built anew for
// each data row. The declined row relies on this: it expects no stored fingerprint although the
// trusted row ran before it.
class TestWindowTrust : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sendAsksBeforeTrusting_data();
    void sendAsksBeforeTrusting();
    void receiveAsksBeforeTrusting();

private:
    std::optional<MailStack> m_stack;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<TFormObn> m_form;
};

void TestWindowTrust::initTestCase()
{
    m_stack = MailStack::load();
    // When initTestCase() fails, Qt Test skips the test functions, so the code below may
    // dereference m_stack without checking it.
    if (!m_stack)
        QFAIL("mail servers not running");
    // The test CA vouches for the certificate; only its host name is wrong.
    TlsPolicy::addCaFile(m_stack->caFile);
}

void TestWindowTrust::init()
{
    m_home = std::make_unique<TestHome>();
    // The environment points into the new home before the dialogs and the form are built, so paths
    // they look up while starting already lie there.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("config"))));
    qputenv("TMPDIR", QFile::encodeName(m_home->path()));
    // Made before the form and destroyed after it, so that questions asked while the form starts
    // or closes still reach the script.
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_form = std::make_unique<TFormObn>();
    new TFormProgress(m_form.get());
    const QString user = m_stack->users[0];
    // A reference, so the assignments below change the form's own settings.
    MailSettings& s = m_form->mailSettings();
    s.SmtpServerName = m_stack->host.toLatin1();
    s.SmtpServerPort = m_stack->smtpsWrongCertPort;
    s.SmtpSecurity = MailSecurity::Ssl;
    s.SmtpServerUser = user.toLatin1();
    s.SmtpServerPassword = m_stack->password(user).toUtf8();
    s.PersonalEmail = m_stack->address(user).toLatin1();
    s.PopServerName = m_stack->host.toLatin1();
    s.PopServerPort = m_stack->pop3sWrongCertPort;
    s.PopSecurity = MailSecurity::Ssl;
    // users[0] sends and users[1] receives; both tests clear the mailbox of users[1] first.
    s.PopServerUser = m_stack->users[1].toLatin1();
    s.PopServerPassword = m_stack->password(m_stack->users[1]).toUtf8();
}

void TestWindowTrust::cleanup()
{
    // The form goes first, so that a question it asks while closing is still counted below.
    m_form.reset();
    QCOMPARE(m_dialogs->unexpectedQuestions(), 0);
    m_dialogs.reset();
    // The next home must not be made inside this one.
    m_home.reset();
    qunsetenv("TMPDIR");
}

void TestWindowTrust::sendAsksBeforeTrusting_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("trusted") << true;
    QTest::newRow("declined") << false;
}

void TestWindowTrust::sendAsksBeforeTrusting()
{
    QFETCH(bool, yes);
    const QString to = m_stack->users[1];
    // The check at the end waits for one message, which a leftover from an earlier row would
    // satisfy.
    m_stack->clearMailbox(to);
    auto* page = m_form->findChild<SendCardPage*>();
    QVERIFY(page);
    Control<QLineEdit>(*m_form, "cardedName")->setText(QStringLiteral("张三"));
    page->findChild<QLineEdit*>(QStringLiteral("edMailReceive"))->setText(m_stack->address(to));
    // The answer is queued before the click, because the question comes up in the middle of the
    // send.
    m_dialogs->queueAnswer(yes ? Dialogs::Answer::Yes : Dialogs::Answer::No);

    QSignalSpy finished(&page->session(), &SmtpSession::finished);
    page->findChild<QPushButton*>(QStringLiteral("bnSendCard"))->click();
    // An idle session alone would also be seen before the send has begun, so the wait also demands
    // that the queued answer was used.
    QVERIFY(QTest::qWaitFor([&] { return m_dialogs->pendingAnswers() == 0 && !page->session().isBusy(); }, 30000));

    QCOMPARE(m_dialogs->questions().size(), 1);
    const QString question = m_dialogs->questions().first().text;
    QVERIFY2(question.contains(QStringLiteral("%1:%2").arg(m_stack->host).arg(m_stack->smtpsWrongCertPort)),
             qPrintable(question));
    QVERIFY2(question.contains(QStringLiteral("SHA-256")), qPrintable(question));
    QCOMPARE(m_dialogs->errors(), QStringList()); // the question told the reason already
    const auto stored = TrustedServers::fingerprint(m_stack->host, quint16(m_stack->smtpsWrongCertPort));
    if (!yes) {
        // Declining leaves no trace: no fingerprint, no finished signal and no mail. Half a second
        // is enough for the last, since the session is already idle.
        QVERIFY(!stored);
        QVERIFY(finished.isEmpty());
        QVERIFY(!m_stack->waitForMessages(to, 1, 500));
        return;
    }
    QVERIFY(stored);
    // What was stored must be the very text the user saw and agreed to.
    QVERIFY2(question.contains(QString::fromLatin1(*stored)), qPrintable(question));
    QCOMPARE(finished.size(), 1); // sent again by itself once trusted
    QVERIFY(m_stack->waitForMessages(to, 1, 10000));
}

void TestWindowTrust::receiveAsksBeforeTrusting()
{
    const QString user = m_stack->users[1];
    m_stack->clearMailbox(user);
    const CardMessage card = TestCardMessage(*m_home, "a@velmora.test", m_stack->address(user).toLatin1());
    // Delivered by the mail stack and not by the form, so that the certificate question can come
    // from the receiving side alone.
    QVERIFY(m_stack->deliver(user, cardMessageText(card, QDateTime::currentDateTime())));
    auto* page = m_form->findChild<ReceiveCardPage*>();
    QVERIFY(page);
    auto* rows = page->findChild<QTreeWidget*>(QStringLiteral("lvHeaders"));
    m_dialogs->queueAnswer(Dialogs::Answer::Yes);

    page->findChild<QPushButton*>(QStringLiteral("sbReceiveCard"))->click();
    // Trusted, then received again by itself: the card is listed.
    QVERIFY(QTest::qWaitFor([&] { return rows->topLevelItemCount() == 1 && !page->client().isBusy(); }, 30000));
    QCOMPARE(m_dialogs->questions().size(), 1);
    QVERIFY(m_dialogs->questions().first().text.contains(QString::number(m_stack->pop3sWrongCertPort)));
    QCOMPARE(m_dialogs->errors(), QStringList());
    // Host and port together are the key: sending uses the same host with another port.
    QVERIFY(TrustedServers::fingerprint(m_stack->host, quint16(m_stack->pop3sWrongCertPort)));
}

// QTEST_MAIN makes the QApplication that widgets need.
QTEST_MAIN(TestWindowTrust)
#include "tst_windowtrust.moc"
