#include "app/formobn.h"
#include "tests/support/formcontrols.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testhome.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/mailsettingpage.h"

namespace {

// The page's own controls by name (not the parts a combo box is made of).
QList<QWidget*> namedControls(QWidget& page)
{
    QList<QWidget*> controls;
    for (QWidget* control : page.findChildren<QWidget*>())
        if (!control->objectName().isEmpty() && !qobject_cast<QComboBox*>(control->parentWidget()))
            controls << control;
    return controls;
}

// What overlaps a sibling or reaches past its parent, among the controls one sees.
QStringList overlapsAndCuts(QWidget& page)
{
    QStringList found;
    const QList<QWidget*> controls = namedControls(page);
    for (QWidget* control : controls) {
        if (!control->isVisibleTo(&page))
            continue;
        if (!control->parentWidget()->rect().contains(control->geometry()))
            found << control->objectName() + QStringLiteral(" cut off");
        for (QWidget* other : controls)
            if (other != control && other->parentWidget() == control->parentWidget() && other->isVisibleTo(&page) &&
                control->objectName() < other->objectName() && control->geometry().intersects(other->geometry()))
                found << control->objectName() + QStringLiteral(" over ") + other->objectName();
    }
    return found;
}

} // namespace

// The settings page in the main window: loaded at start, and the question when the user leaves
// changed settings by any navigation button.
class TestFormObnMailSettings : public QObject {
    Q_OBJECT

private slots:
    void init();
    void startLoadsSettingsAndClearsTheFlag();
    void leavingChangedSettingsAsksOnce_data();
    void leavingChangedSettingsAsksOnce();
    void passingThroughTheAddressChangesNothing();
    void quittingWithChangedSettingsAsks();
    void pageGrowsWithTheWindow();

private:
    // Both directories must outlive the forms of a test; the next init() replaces them.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<QTemporaryDir> m_config;
};

void TestFormObnMailSettings::init()
{
    m_home = std::make_unique<TestHome>();
    m_config = std::make_unique<QTemporaryDir>();
    // Keeps configuration looked up through the XDG path out of the user's own directory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    QFile ini(m_home->filePath("Mail.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The port has a leading zero on purpose. The data reaches the disk when ini is destroyed at
    // the end of init().
    ini.write("[Pop3]\r\nServerName=pop.saved.example\r\nServerPort=0995\r\n[Smtp]\r\nSMTPAuthenticationType=0\r\n");
}

// At the window's first size every control stands where the form puts it; enlarged, the boxes and
// fields are wider by what the window grew, the labels stay, nothing overlaps or is cut off, on
// the POP3 fields and the IMAP ones alike.
void TestFormObnMailSettings::pageGrowsWithTheWindow()
{
    ScriptedDialogs dialogs;
    TFormObn form;
    form.show();
    Control<QAbstractButton>(form, "bnMailSet")->click();
    QWidget& page = *Control(form, "MailSetting");
    MailSettings settings;
    bool modified = false;
    MailSettingPage designed(settings, modified);
    QHash<QString, QRect> first;
    for (QWidget* control : namedControls(designed))
        first.insert(control->objectName(), control->geometry());
    QCOMPARE(page.width(), designed.width());
    // (The stack's pages take its size, which it sets when shown.)
    for (QWidget* control : namedControls(page))
        if (!qobject_cast<QStackedWidget*>(control->parentWidget()))
            QVERIFY2(control->geometry() == first.value(control->objectName()), qPrintable(control->objectName()));

    const int dx = 162;
    form.resize(TFormObn::BaseWidth + dx, TFormObn::BaseHeight + 179);
    QCOMPARE(page.width(), designed.width() + dx);
    for (int protocol : {0, 1}) {
        Control<QComboBox>(page, "cbReceiveProtocol")->setCurrentIndex(protocol);
        QCOMPARE(Control<QStackedWidget>(page, "swReceive")->currentIndex(), protocol);
        QCOMPARE(overlapsAndCuts(page), QStringList());
    }
    int edits = 0;
    for (QWidget* control : namedControls(page)) {
        const QRect was = first.value(control->objectName());
        if (qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control)) {
            ++edits;
            QCOMPARE(control->geometry(), was.adjusted(0, 0, dx, 0));
        } else if (control->objectName().startsWith(QLatin1String("lbl"))) {
            QCOMPARE(control->geometry(), was);
        }
    }
    QCOMPARE(edits, 18);
    QCOMPARE(Control(page, "sbSaveMailSetting")->geometry(),
             first.value(QStringLiteral("sbSaveMailSetting")).translated(dx, 0));
}

void TestFormObnMailSettings::startLoadsSettingsAndClearsTheFlag()
{
    ScriptedDialogs dialogs;
    TFormObn form;
    QVERIFY(!form.mailSettingsModified());
    QCOMPARE(form.mailSettings().PopServerName, QByteArray("pop.saved.example"));
    // "0995" must be read as decimal: a parser that takes a leading zero as octal would reject the
    // 9s.
    QCOMPARE(form.mailSettings().PopServerPort, 995);
    QVERIFY(!form.mailSettings().SmtpAuthentication);
    auto* page = form.findChild<QWidget*>("MailSetting");
    QVERIFY(page);
    QCOMPARE(page->findChild<QLineEdit*>("POPPort")->text(), QStringLiteral("995"));
    // The form is never shown here, so isVisible() would be false for any child; isHidden() tells
    // whether the panel itself is hidden.
    QVERIFY(page->findChild<QWidget*>("bsSkinPanel3")->isHidden());
    QVERIFY(dialogs.questions().isEmpty());
    QVERIFY(dialogs.errors().isEmpty());
}

void TestFormObnMailSettings::leavingChangedSettingsAsksOnce_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("shownAfter");
    QTest::addColumn<QByteArray>("inMemory");
    // Yes keeps the typed server in both the field and memory; No puts the saved one back in both.
    QTest::newRow("Yes") << true << "pop.typed.example" << QByteArray("pop.typed.example");
    QTest::newRow("No") << false << "pop.saved.example" << QByteArray("pop.saved.example");
}

void TestFormObnMailSettings::leavingChangedSettingsAsksOnce()
{
    QFETCH(bool, yes);
    QFETCH(QString, shownAfter);
    QFETCH(QByteArray, inMemory);
    ScriptedDialogs dialogs;
    TFormObn form;
    form.show();
    Control<QAbstractButton>(form, "bnMailSet")->click();
    QVERIFY(dialogs.questions().isEmpty());

    auto* pop = form.findChild<QWidget*>("MailSetting")->findChild<QLineEdit*>("POPServer");
    pop->setText("pop.typed.example");
    QVERIFY(form.mailSettingsModified());
    // The question is asked and answered inside click(), so the answer has to be waiting already.
    dialogs.queueAnswer(yes ? Dialogs::Answer::Yes : Dialogs::Answer::No);
    Control<QAbstractButton>(form, "bsSkinSpeedButton1")->click();
    QCOMPARE(dialogs.questions().size(), 1);
    QCOMPARE(dialogs.questions().first().text, QStringLiteral("你的邮箱设置已更改，是否保存？"));
    QCOMPARE(pop->text(), shownAfter);
    QCOMPARE(form.mailSettings().PopServerName, inMemory);
    QVERIFY(!form.mailSettingsModified());

    // The flag is clear: further page changes ask nothing.
    Control<QAbstractButton>(form, "bnMailSet")->click();
    Control<QAbstractButton>(form, "bsSkinSpeedButton1")->click();
    // The list accumulates over the test, so a size still at 1 means the second round asked
    // nothing.
    QCOMPARE(dialogs.questions().size(), 1);
    QCOMPARE(dialogs.unexpectedQuestions(), 0);
}

// Visiting the settings (the focus lands in the address) and leaving them keeps the saved servers
// and asks nothing; only an address the user changed looks up the provider's servers.
void TestFormObnMailSettings::passingThroughTheAddressChangesNothing()
{
    QFile ini(m_home->filePath("Mail.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Replaces the ini from init(). The servers are outside the address's domain, so an unwanted
    // lookup would visibly change them.
    ini.write("[Pop3]\r\nServerName=pop.mine.example\r\n[Smtp]\r\nServerName=smtp.mine.example\r\n"
              "[Email]\r\nPersonalEmail=me@velmora.test\r\n");
    // The file object stays in scope, so without this the form could read the ini before the
    // buffered text is written.
    ini.close();
    ScriptedDialogs dialogs;
    TFormObn form;
    form.show();
    form.activateWindow();
    // Widgets gain keyboard focus only in an active window, and the focus changes below depend on
    // it.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    Control<QAbstractButton>(form, "bnMailSet")->click();
    auto* page = form.findChild<QWidget*>("MailSetting");
    auto* email = page->findChild<QLineEdit*>("Email");
    auto* pop = page->findChild<QLineEdit*>("POPServer");
    email->setFocus(Qt::TabFocusReason);
    pop->setFocus(Qt::TabFocusReason); // leaves the address unchanged
    QTRY_VERIFY(pop->hasFocus());
    Control<QAbstractButton>(form, "sbSendMailPage")->click();
    QCOMPARE(dialogs.questions().size(), 0);
    QCOMPARE(pop->text(), QStringLiteral("pop.mine.example"));
    QVERIFY(!form.mailSettingsModified());

    // A new address of another domain: its servers are proposed, and that is a change.
    Control<QAbstractButton>(form, "bnMailSet")->click();
    email->setFocus(Qt::TabFocusReason);
    email->setText(QStringLiteral("me@other.example"));
    pop->setFocus(Qt::TabFocusReason);
    // Polls while events are processed, so the proposal need not arrive within setFocus().
    QTRY_COMPARE(pop->text(), QStringLiteral("pop.other.example"));
    QVERIFY(form.mailSettingsModified());
}

// 退出 with changed settings asks as leaving their page does, with Cancel: Cancel keeps the program
// and the typed settings, Yes saves them and quits.
void TestFormObnMailSettings::quittingWithChangedSettingsAsks()
{
    ScriptedDialogs dialogs;
    TFormObn form;
    form.show();
    Control<QAbstractButton>(form, "bnMailSet")->click();
    auto* pop = form.findChild<QWidget*>("MailSetting")->findChild<QLineEdit*>("POPServer");
    pop->setText("pop.typed.example");
    dialogs.queueAnswer(Dialogs::Answer::Cancel);
    form.sbcloseClick();
    QCOMPARE(dialogs.questions().size(), 1);
    QCOMPARE(dialogs.questions().first().text, QStringLiteral("你的邮箱设置已更改，是否保存？"));
    QVERIFY(dialogs.questions().first().withCancel);
    QVERIFY(form.isVisible());
    QCOMPARE(pop->text(), QStringLiteral("pop.typed.example"));
    QVERIFY(form.mailSettingsModified());

    // Cancel left the flag set, so the second attempt asks again and needs its own answer.
    dialogs.queueAnswer(Dialogs::Answer::Yes);
    form.sbcloseClick();
    QVERIFY(!form.isVisible());
    QFile ini(m_home->filePath("Mail.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // Reads the file itself, since a value held only in memory would be lost on quitting.
    QVERIFY(ini.readAll().contains("ServerName=pop.typed.example"));
}

QTEST_MAIN(TestFormObnMailSettings)
#include "tst_formobn_mailsettings.moc"
