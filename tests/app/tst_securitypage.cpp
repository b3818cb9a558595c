// The connection security choices of the settings page: what they load and save, and the port a
// choice proposes.
#include "app/mailsettingpage.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testhome.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

// Drives the settings page through its combo boxes and edits, and checks the ports on screen, the
// MailSettings object and Mail.ini. init() makes a new home, default settings and a new page for
// each test. The page works on m_settings and m_modified of this class, so a test can read there
// what the page changed. Loading tests write Mail.ini first and then have the page read it;
// choosing tests go through choose(), because a port is proposed for a user's choice and not for a
// value set while loading.
class TestSecurityPage : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void loadsWithoutTouchingPorts();
    void choiceProposesUsualPort_data();
    void choiceProposesUsualPort();
    void savesChoices();

private:
    QComboBox* box(const char* name) const { return m_page->findChild<QComboBox*>(name); }
    QLineEdit* edit(const char* name) const { return m_page->findChild<QLineEdit*>(name); }
    void writeIni(const QByteArray& bytes) const
    {
        // Opening with WriteOnly empties the file, so nothing of an earlier writeIni() remains,
        // and the destructor closes it before the page reads.
        QFile file(m_home->filePath(QStringLiteral("Mail.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // As the user does it: focus and the arrow key, which also emits activated().
    void choose(QComboBox* combo, int index) const
    {
        combo->setFocus();
        // Each key press moves one entry. If the box already stands at index no key is sent, and
        // so no activated() either.
        while (combo->currentIndex() != index)
            QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    }

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // Declared before m_page, which is given both by reference, so they outlive it.
    MailSettings m_settings;
    bool m_modified = false;
    std::unique_ptr<MailSettingPage> m_page;
};

void TestSecurityPage::init()
{
    m_home = std::make_unique<TestHome>();
    m_config = std::make_unique<QTemporaryDir>();
    // Set before the page is made, so that settings looked up in the user's configuration folder
    // come from an empty temporary one.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    // The same test object runs all tests, so values from the one before have to be put back to
    // their defaults.
    m_settings = MailSettings();
    m_modified = false;
    m_page = std::make_unique<MailSettingPage>(m_settings, m_modified);
    m_page->show();
}

void TestSecurityPage::cleanup()
{
    m_page.reset();
    QCOMPARE(m_dialogs->unexpectedQuestions(), 0);
    m_dialogs.reset();
}

// Filling the page is no choice of the user's: port 110 with SSL/TLS stays 110.
void TestSecurityPage::loadsWithoutTouchingPorts()
{
    writeIni("[Pop3]\r\nServerPort=110\r\nSecurity=ssl\r\n[Smtp]\r\nServerPort=25\r\nSecurity=starttls\r\n");
    m_page->LoadMailSettings();
    QCOMPARE(box("cbPOPSecurity")->currentText(), QStringLiteral("SSL/TLS"));
    QCOMPARE(box("cbSMTPSecurity")->currentText(), QStringLiteral("STARTTLS"));
    QCOMPARE(edit("POPPort")->text(), QStringLiteral("110"));
    QCOMPARE(edit("SMTPPort")->text(), QStringLiteral("25"));

    // Without the keys, as files from before: no security.
    writeIni("[Pop3]\r\nServerPort=110\r\n");
    // The second file has no Security key and no Smtp section, so both boxes must go back to none
    // and not keep the earlier choices.
    m_page->LoadMailSettings();
    QCOMPARE(box("cbPOPSecurity")->currentText(), QStringLiteral("无"));
    QCOMPARE(box("cbSMTPSecurity")->currentText(), QStringLiteral("无"));
}

void TestSecurityPage::choiceProposesUsualPort_data()
{
    QTest::addColumn<QByteArray>("combo");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("after");
    QTest::newRow("POP3 SSL/TLS") << QByteArray("cbPOPSecurity") << QByteArray("POPPort") << "110" << 1 << "995";
    QTest::newRow("POP3 back to none") << QByteArray("cbPOPSecurity") << QByteArray("POPPort") << "995" << 0 << "110";
    // Index 2 is reached through index 1, so the port must end at 587 whatever the SSL/TLS step in
    // between left there.
    QTest::newRow("SMTP STARTTLS") << QByteArray("cbSMTPSecurity") << QByteArray("SMTPPort") << "25" << 2 << "587";
    QTest::newRow("SMTP SSL/TLS") << QByteArray("cbSMTPSecurity") << QByteArray("SMTPPort") << "587" << 1 << "465";
    // 2525 is not a usual port of any choice, so it counts as the user's own and stays.
    QTest::newRow("own port kept") << QByteArray("cbSMTPSecurity") << QByteArray("SMTPPort") << "2525" << 1 << "2525";
}

void TestSecurityPage::choiceProposesUsualPort()
{
    QFETCH(QByteArray, combo);
    QFETCH(QByteArray, port);
    QFETCH(QString, before);
    QFETCH(int, choice);
    QFETCH(QString, after);
    QComboBox* security = box(combo.constData());
    // A new page already stands at none, where choose() would press no key. setCurrentIndex()
    // emits no activated(), so this is not yet a choice.
    if (choice == 0)
        security->setCurrentIndex(1); // start from a choice other than none
    edit(port.constData())->setText(before);
    // Cleared after the preparation, so that only the choice itself can set it.
    m_modified = false;
    choose(security, choice);
    QCOMPARE(edit(port.constData())->text(), after);
    QVERIFY(m_modified);
}

void TestSecurityPage::savesChoices()
{
    choose(box("cbPOPSecurity"), 2);
    choose(box("cbSMTPSecurity"), 1);
    m_page->SaveMailSettings();
    QCOMPARE(m_settings.PopSecurity, MailSecurity::StartTls);
    QCOMPARE(m_settings.SmtpSecurity, MailSecurity::Ssl);
    // Nobody typed this port: it was proposed by the SSL/TLS choice and saved with it.
    QCOMPARE(m_settings.SmtpServerPort, 465);
    MailSettings reread;
    // Read into a fresh object by the free function of the same name, so the values can only come
    // from the file.
    LoadMailSettings(m_home->filePath(QStringLiteral("Mail.ini")), reread);
    QCOMPARE(reread.PopSecurity, MailSecurity::StartTls);
    QCOMPARE(reread.SmtpSecurity, MailSecurity::Ssl);
}

QTEST_MAIN(TestSecurityPage)
#include "tst_securitypage.moc"
