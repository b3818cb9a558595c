/*
 * Works the mail settings page by typing, clicking and leaving fields, then compares four places
 * that must agree: the widgets, the MailSettings object, the modified flag and Mail.ini in a
 * temporary home. The fixture owns the settings and the flag and the page changes them in place,
 * so a test can inspect or reset them from outside. Files are written before the load or lookup
 * that reads them, and answers are queued before the call that asks. Loading fills the fields and
 * thereby raises the flag, so tests about the flag clear it first.
 */
#include "app/mailsettingpage.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testhome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

class TestMailSettingPage : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void withoutMailIniShowsDefaults();
    void designOfThePage();
    void authenticationPanelFollowsTheCheckBox_data();
    void authenticationPanelFollowsTheCheckBox();
    void everyFieldMarksTheSettingsChanged();
    void saveButtonKeepsTheTextAsTyped();
    void pageChangePrompt_data();
    void pageChangePrompt();
    void unchangedSettingsAskNothing();
    void failedLoadKeepsTheFlag();
    void damagedPasswordIsReportedOnce();
    void lookupOnEnterAndOnExit();
    void receiveOverImap();
    void lookupWithoutTableReportsAndKeepsFields();

private:
    // Finds a field at any depth below the page by object name. An unknown name gives null, which
    // the tests dereference unchecked, so names here must match the page exactly.
    QLineEdit* edit(const char* name) const { return m_page->findChild<QLineEdit*>(name); }
    QWidget* panel() const { return m_page->findChild<QWidget*>("bsSkinPanel3"); }
    QCheckBox* authType() const { return m_page->findChild<QCheckBox*>("rbAuthType"); }
    void writeFile(const QString& name, const QByteArray& bytes) const;
    void leaveEmail() const;

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    // The page works on this object and on the flag below, not on copies. Both are declared before
    // m_page, so they are destroyed after it.
    MailSettings m_settings;
    bool m_modified = false;
    std::unique_ptr<MailSettingPage> m_page;
};

// Runs before each test function and again before each data row, so no row sees files, answers or
// settings of the one before. It does not load Mail.ini; a test that needs loaded values calls
// LoadMailSettings itself.
void TestMailSettingPage::init()
{
    m_home = std::make_unique<TestHome>();
    m_config = std::make_unique<QTemporaryDir>();
    // Set before the page exists, so that whatever looks up the user's configuration folder finds
    // the temporary one and not the real profile.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_settings = MailSettings();
    m_modified = false;
    m_page = std::make_unique<MailSettingPage>(m_settings, m_modified);
    m_page->show();
}

void TestMailSettingPage::cleanup()
{
    // The page goes first, while the scripted dialogs are still in place to record a question
    // asked during its destruction.
    m_page.reset();
    QCOMPARE(m_dialogs->unexpectedQuestions(), 0);
    m_dialogs.reset();
}

// Replaces the whole file. It is opened without text mode, so the CRLF line ends arrive as
// written, and the destructor closes it before the caller goes on to load. A failed open fails the
// test but returns only from this helper.
void TestMailSettingPage::writeFile(const QString& name, const QByteArray& bytes) const
{
    QFile file(m_home->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Sends the focus event directly to the field, so the test does not depend on which widget has the
// focus. sendEvent returns after the handler has run, and the result can be checked on the next
// line.
void TestMailSettingPage::leaveEmail() const
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(edit("Email"), &out);
}

void TestMailSettingPage::withoutMailIniShowsDefaults()
{
    // The home folder is new and empty here. A missing Mail.ini has to give defaults without an
    // error box.
    m_page->LoadMailSettings();
    QCOMPARE(edit("POPPort")->text(), QStringLiteral("110"));
    QCOMPARE(edit("SMTPPort")->text(), QStringLiteral("25"));
    QCOMPARE(edit("PopAccount")->text(), QStringLiteral("your_login"));
    QCOMPARE(edit("SMTPAccount")->text(), QStringLiteral("your_login"));
    QCOMPARE(edit("POPPassword")->text(), QString::fromLatin1(MailDefaults::ServerPassword));
    QCOMPARE(edit("SMTPPassword")->text(), QString::fromLatin1(MailDefaults::ServerPassword));
    QCOMPARE(edit("POPPassword")->echoMode(), QLineEdit::Password);
    QCOMPARE(edit("SMTPPassword")->echoMode(), QLineEdit::Password);
    QVERIFY(authType()->isChecked());
    QVERIFY(!panel()->isHidden());
    QVERIFY(m_modified); // filling raises the flag; callers clear it
    QVERIFY(m_dialogs->errors().isEmpty());
}

void TestMailSettingPage::designOfThePage()
{
    QCOMPARE(m_page->objectName(), QStringLiteral("MailSetting"));
    auto* box1 = m_page->findChild<QGroupBox*>("bsSkinGroupBox1");
    auto* box2 = m_page->findChild<QGroupBox*>("bsSkinGroupBox2");
    auto* save = m_page->findChild<QPushButton*>("sbSaveMailSetting");
    QVERIFY(box1 && box2 && save);
    QCOMPARE(box1->title(), QStringLiteral("接收邮件服务器设置"));
    QCOMPARE(box2->title(), QStringLiteral("发送邮件服务器设置"));
    // Rows of 22 pixels in the first box: 接收方式, the address, then the fields of its server.
    QCOMPARE(box1->size(), QSize(204, 194));
    QCOMPARE(box2->size(), QSize(204, 168));
    // QRect::bottom() is y + height - 1, so the + 1 means the boxes touch without a gap: at y = 0,
    // the 194 pixel box ends on row 193 and the next one starts on 194.
    QCOMPARE(box2->y(), box1->geometry().bottom() + 1);
    QCOMPARE(save->size(), QSize(67, 23));
    QCOMPARE(save->text(), QStringLiteral("保存"));
    QCOMPARE(save->geometry().right(), box2->geometry().right());
    QVERIFY(save->y() > box2->geometry().bottom());
    QVERIFY(save->geometry().bottom() < m_page->height());
    // Only ancestry is asked for, because the receive fields may sit deeper, on the pages of a
    // stacked widget. The sending fields below are checked for their direct parent.
    for (const char* name : {"Email", "POPServer", "POPPort", "PopAccount", "POPPassword", "IMAPServer", "IMAPPort",
                             "ImapAccount", "IMAPPassword", "IMAPFolder"})
        QVERIFY2(box1->isAncestorOf(edit(name)), name);
    for (const char* name : {"SMTPServer", "SMTPPort"})
        QCOMPARE(edit(name)->parentWidget(), box2);
    // These two belong to the panel, not the box, so hiding the panel takes both away when
    // authentication is off.
    for (const char* name : {"SMTPAccount", "SMTPPassword"})
        QCOMPARE(edit(name)->parentWidget(), panel());
    QCOMPARE(authType()->text(), QStringLiteral("发送邮件服务需要验证(&V)"));
    // Start values before any load.
    QCOMPARE(edit("POPPort")->text(), QStringLiteral("110"));
    QCOMPARE(edit("SMTPPort")->text(), QStringLiteral("25"));
    QVERIFY(edit("Email")->text().isEmpty());
}

// Only "0" switches authentication off. Another number, an empty value and text that is no number
// all leave it on.
void TestMailSettingPage::authenticationPanelFollowsTheCheckBox_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("checked");
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("7") << QByteArray("7") << true;
    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("x") << QByteArray("x") << true;
}

void TestMailSettingPage::authenticationPanelFollowsTheCheckBox()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, checked);
    // Loaded over the opposite state, so that the load really has to change it.
    authType()->setChecked(!checked);
    // The "empty" row still writes the key, with nothing after the equals sign, which is a
    // different case from a file without the key.
    writeFile("Mail.ini", "[Smtp]\r\nSMTPAuthenticationType=" + value + "\r\n");
    m_page->LoadMailSettings();
    QCOMPARE(authType()->isChecked(), checked);
    // isHidden() reports the panel's own state, whatever its parents show; isVisible() would also
    // depend on the window.
    QCOMPARE(panel()->isHidden(), !checked);

    // The load has raised the flag already, so it is cleared to show that the click raises it. The
    // click flips the box: in row "0" it becomes checked and the panel must appear.
    m_modified = false;
    QTest::mouseClick(authType(), Qt::LeftButton);
    QCOMPARE(panel()->isHidden(), checked);
    QVERIFY(m_modified);
}

void TestMailSettingPage::everyFieldMarksTheSettingsChanged()
{
    for (const char* name :
         {"POPServer", "POPPort", "PopAccount", "POPPassword", "Email", "SMTPServer", "SMTPPort", "SMTPAccount",
          "SMTPPassword", "IMAPServer", "IMAPPort", "ImapAccount", "IMAPPassword", "IMAPFolder"}) {
        // Cleared for each field, or the first one would hide a later field that reports nothing.
        m_modified = false;
        // The key goes to the widget itself, so fields on a receive page that is not on show are
        // reached too. The port fields get a letter like the others.
        QTest::keyClick(edit(name), Qt::Key_A);
        QVERIFY2(m_modified, name);
    }
}

void TestMailSettingPage::saveButtonKeepsTheTextAsTyped()
{
    m_page->LoadMailSettings();
    edit("POPPort")->setText("0110");
    // Saving accepts a port that is no number: the file keeps "abc" as typed, while the setting in
    // memory stands at 25.
    edit("SMTPPort")->setText("abc");
    edit("POPServer")->setText(QStringLiteral("pop.中文.com"));
    edit("POPPassword")->setText("Secret-1");
    QTest::mouseClick(m_page->findChild<QPushButton*>("sbSaveMailSetting"), Qt::LeftButton);

    QVERIFY(!m_modified);
    QVERIFY(m_dialogs->questions().isEmpty()); // no confirmation
    QCOMPARE(edit("POPPort")->text(), QStringLiteral("0110"));
    // The text "0110" stays on the page and in the file; only the setting holds the number.
    QCOMPARE(m_settings.PopServerPort, 110);
    QCOMPARE(m_settings.SmtpServerPort, 25);
    // Settings and file hold GBK bytes, not UTF-8: 中文 becomes D6 D0 CE C4.
    QCOMPARE(m_settings.PopServerName, QByteArray("pop.\xd6\xd0\xce\xc4.com"));
    QCOMPARE(m_settings.PopServerPassword, QByteArray("Secret-1"));
    QFile ini(m_home->filePath("Mail.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray bytes = ini.readAll();
    QVERIFY(bytes.contains("ServerName=pop.\xd6\xd0\xce\xc4.com\r\nServerPort=0110\r\n"));
    // The POP3 port was saved as 0110, so this line can only come from the SMTP port.
    QVERIFY(bytes.contains("ServerPort=abc\r\n"));
    // The password may not appear in the file as readable text, although the settings object holds
    // it that way.
    QVERIFY(!bytes.contains("Secret-1"));
}

void TestMailSettingPage::pageChangePrompt_data()
{
    // The leading zero shows where the text came from. A loaded port is displayed as a number, so
    // "0110" turning into "110" proves that Yes saved and then loaded again; a page that was only
    // saved would still read "0110".
    QTest::addColumn<Dialogs::Answer>("answer");
    QTest::addColumn<QString>("popPort");
    QTest::addColumn<QString>("popServer");
    QTest::addColumn<bool>("modified");
    // The file holds port 0995 and host "saved"; the page was edited to "0110" and "edited".
    QTest::newRow("Yes saves, then shows the file") << Dialogs::Answer::Yes << "110"
                                                    << "edited" << false;
    QTest::newRow("No restores the file") << Dialogs::Answer::No << "995"
                                          << "saved" << false;
    // No load happens here, so the typed zero survives and the flag stays raised for the next
    // prompt.
    QTest::newRow("Cancel changes nothing") << Dialogs::Answer::Cancel << "0110"
                                            << "edited" << true;
}

void TestMailSettingPage::pageChangePrompt()
{
    QFETCH(Dialogs::Answer, answer);
    QFETCH(QString, popPort);
    QFETCH(QString, popServer);
    QFETCH(bool, modified);
    writeFile("Mail.ini", "[Pop3]\r\nServerName=saved\r\nServerPort=0995\r\n");
    m_page->LoadMailSettings();
    edit("POPPort")->setText("0110");
    edit("POPServer")->setText("edited");
    QVERIFY(m_modified);

    // Queued first because promptToSaveChanges asks and acts on the answer before it returns.
    m_dialogs->queueAnswer(answer);
    m_page->promptToSaveChanges();
    QCOMPARE(m_dialogs->questions().size(), 1);
    const auto& q = m_dialogs->questions().first();
    QCOMPARE(q.title, QStringLiteral("提示信息"));
    QCOMPARE(q.text, QStringLiteral("你的邮箱设置已更改，是否保存？"));
    QCOMPARE(q.icon, Dialogs::Icon::Information);
    QVERIFY(!q.withCancel);

    QCOMPARE(edit("POPPort")->text(), popPort);
    QCOMPARE(edit("POPServer")->text(), popServer);
    QCOMPARE(m_modified, modified);
}

void TestMailSettingPage::unchangedSettingsAskNothing()
{
    m_page->LoadMailSettings();
    // Without this the load's own changes would count as edits and the prompt would ask.
    m_modified = false;
    m_page->promptToSaveChanges();
    QVERIFY(m_dialogs->questions().isEmpty());
}

void TestMailSettingPage::failedLoadKeepsTheFlag()
{
    m_page->LoadMailSettings();
    edit("POPServer")->setText("typed");
    // The host comes before the bad port, so a load that stops at the port has already changed the
    // settings object but not the page.
    writeFile("Mail.ini", "[Pop3]\r\nServerName=fromfile\r\nServerPort=abc\r\n");
    // No means restore from the file, which is the path that runs into the bad port. The exception
    // leaves promptToSaveChanges and has to be caught by its caller.
    m_dialogs->queueAnswer(Dialogs::Answer::No);
    try {
        m_page->promptToSaveChanges();
        QFAIL("a port that is not a number loaded");
    } catch (const VelmoraError& e) {
        QCOMPARE(e.text(), QStringLiteral("'abc' is not a valid integer value"));
    }
    // The flag may be cleared only after a load that succeeded; otherwise the typed text would no
    // longer count as unsaved.
    QVERIFY(m_modified);
    QCOMPARE(m_settings.PopServerName, QByteArray("fromfile"));   // read before the port
    QCOMPARE(edit("POPServer")->text(), QStringLiteral("typed")); // the page is not filled
}

void TestMailSettingPage::damagedPasswordIsReportedOnce()
{
    // Only the Pop3 password is damaged. Unlike a bad port, it must not end the load: one error
    // names the section, its field stays empty, and the Smtp section after it is still read.
    writeFile("Mail.ini", "[Pop3]\r\nServerPort=110\r\nServerPassword=sbx1:AAAA\r\n[Smtp]\r\nServerName=s.example\r\n"
                          "ServerPassword=c210cA==\r\n");
    m_page->LoadMailSettings();
    QCOMPARE(m_dialogs->errors().size(), 1);
    QVERIFY(m_dialogs->errors().first().contains("Pop3"));
    QVERIFY(edit("POPPassword")->text().isEmpty());
    QCOMPARE(edit("SMTPPassword")->text(), QStringLiteral("smtp"));
    QCOMPARE(edit("SMTPServer")->text(), QStringLiteral("s.example"));
}

void TestMailSettingPage::lookupOnEnterAndOnExit()
{
    // Each line holds a mail domain, then the POP3 host after <p> and the SMTP host after <s>. The
    // address used below matches the second line, so the search has to go past the first.
    writeFile("popsmtp.cfg", "163.com<p>pop.163.com<s>smtp.163.com\r\nqq.com<p>pop.qq.com<s>smtp.qq.com\r\n");
    // Marker values that no lookup would produce, so an untouched field can be told from a filled
    // one.
    edit("POPServer")->setText("P0");
    edit("SMTPServer")->setText("S0");

    // Without an @ there is no domain to look up, and neither Enter nor leaving the field may
    // change the hosts.
    edit("Email")->setText("nobody-at-qq.com");
    // The lookup hangs on the release of the key, so a release alone is enough to start it.
    QTest::keyRelease(edit("Email"), Qt::Key_Return);
    leaveEmail();
    QCOMPARE(edit("POPServer")->text(), QStringLiteral("P0"));

    edit("Email")->setText("me@qq.com");
    QTest::keyRelease(edit("Email"), Qt::Key_A); // only Enter looks up
    QCOMPARE(edit("POPServer")->text(), QStringLiteral("P0"));
    // setText on the address raised the flag; clearing it shows that the hosts filled in by the
    // lookup count as a change too.
    m_modified = false;
    QTest::keyRelease(edit("Email"), Qt::Key_Return);
    QCOMPARE(edit("POPServer")->text(), QStringLiteral("pop.qq.com"));
    QCOMPARE(edit("SMTPServer")->text(), QStringLiteral("smtp.qq.com"));
    QVERIFY(m_modified);

    // A domain missing from the table is no error: the hosts are formed by putting "pop." and
    // "smtp." before it.
    edit("Email")->setText("me@example.net");
    leaveEmail();
    QCOMPARE(edit("POPServer")->text(), QStringLiteral("pop.example.net"));
    QCOMPARE(edit("SMTPServer")->text(), QStringLiteral("smtp.example.net"));
    QVERIFY(m_dialogs->errors().isEmpty());
}

// An unreadable table differs from a domain that is not listed: the error is shown and no host is
// made up, so the field keeps its value.
void TestMailSettingPage::lookupWithoutTableReportsAndKeepsFields()
{
    // A table in the program folder that cannot be read (the one shipped beside the program would
    // be found otherwise).
    QVERIFY(QDir().mkpath(m_home->filePath("popsmtp.cfg")));
    edit("POPServer")->setText("P0");
    edit("Email")->setText("me@qq.com");
    // Enter, then leaving the field: the lookup runs twice, and so does its error.
    QTest::keyRelease(edit("Email"), Qt::Key_Enter);
    leaveEmail();
    QCOMPARE(m_dialogs->errors().size(), 2);
    const QString path = m_home->filePath("popsmtp.cfg");
    // Only the beginning is compared; the reason that follows the path is left open.
    QVERIFY2(m_dialogs->errors().first().startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(path)),
             qPrintable(m_dialogs->errors().first()));
    QCOMPARE(edit("POPServer")->text(), QStringLiteral("P0"));
}

void TestMailSettingPage::receiveOverImap()
{
    m_page->LoadMailSettings();
    auto* protocol = m_page->findChild<QComboBox*>("cbReceiveProtocol");
    auto* stack = m_page->findChild<QStackedWidget*>("swReceive");
    QVERIFY(protocol && stack);
    QCOMPARE(protocol->currentIndex(), 0); // POP3, as every older Mail.ini
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("pagePop3"));
    m_modified = false;
    // Changing the index from code is enough to turn the stack page and raise the flag.
    protocol->setCurrentIndex(1);
    QVERIFY(m_modified);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("pageImap"));
    QCOMPARE(edit("IMAPPort")->text(), QStringLiteral("143"));
    QCOMPARE(edit("IMAPFolder")->text(), QStringLiteral("INBOX"));
    // SSL/TLS proposes 993 for a usual port, as the POP3 choice proposes 995.
    auto* security = m_page->findChild<QComboBox*>("cbIMAPSecurity");
    security->setCurrentIndex(1);
    // QComboBox emits activated only for a choice made by the user, so setCurrentIndex alone would
    // not bring up the port proposal. Emitting it here stands in for that choice, and 143 becomes
    // 993.
    emit security->activated(1);
    QCOMPARE(edit("IMAPPort")->text(), QStringLiteral("993"));
    edit("IMAPServer")->setText(QStringLiteral("imap.中文.com"));
    edit("IMAPFolder")->setText(QStringLiteral("名片"));
    QTest::mouseClick(m_page->findChild<QPushButton*>("sbSaveMailSetting"), Qt::LeftButton);
    QVERIFY(m_settings.ReceiveImap);
    QCOMPARE(m_settings.ImapServerPort, 993);
    QCOMPARE(m_settings.ImapSecurity, MailSecurity::Ssl);
    QCOMPARE(m_settings.ImapServerName, QByteArray("imap.\xd6\xd0\xce\xc4.com"));
    // The folder name is kept in GBK like the host: 名片 is C3 FB C6 AC.
    QCOMPARE(m_settings.ImapFolder, QByteArray("\xc3\xfb\xc6\xac"));

    // Loaded again, the page shows the IMAP server.
    m_settings = MailSettings();
    // The settings were just set back to defaults, so what the page shows now can only have come
    // from Mail.ini.
    m_page->LoadMailSettings();
    QCOMPARE(protocol->currentIndex(), 1);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("pageImap"));
    QCOMPARE(edit("IMAPServer")->text(), QStringLiteral("imap.中文.com"));

    // The address lookup proposes the IMAP host beside the others.
    writeFile("popsmtp.cfg", "qq.com<i>imap.qq.com<p>pop.qq.com<s>smtp.qq.com\r\n");
    // This table line carries an <i> entry for the IMAP host ahead of the other two. Both receive
    // hosts are filled although IMAP is the chosen protocol.
    edit("Email")->setText(QStringLiteral("a@qq.com"));
    leaveEmail();
    QCOMPARE(edit("IMAPServer")->text(), QStringLiteral("imap.qq.com"));
    QCOMPARE(edit("POPServer")->text(), QStringLiteral("pop.qq.com"));
    edit("Email")->setText(QStringLiteral("a@example.net"));
    leaveEmail();
    // For a domain that is not listed the IMAP host follows the same pattern, with "imap." in
    // front.
    QCOMPARE(edit("IMAPServer")->text(), QStringLiteral("imap.example.net"));
}

QTEST_MAIN(TestMailSettingPage)
#include "tst_mailsettingpage.moc"
