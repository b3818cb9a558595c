#include "app/mailsettingpage.h"

#include "cardrecord/gbk.h"
#include "mail/serverlookup.h"
#include "ui_mailsettingpage.h"
#include "uikit/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>

#include <algorithm>

namespace {
// Declared ahead because the constructor's IMAP lambda calls both helpers; the bodies follow in
// the second unnamed namespace, which is the same one.
MailSecurity securityAt(const QComboBox* box);
void proposePort(QLineEdit* port, MailProtocol protocol, MailSecurity security);
} // namespace

MailSettingPage::MailSettingPage(MailSettings& settings, bool& modified, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::MailSettingPage>()), m_settings(settings), m_modified(modified)
{
    ui->setupUi(this);
    for (QLineEdit* edit : {ui->POPServer, ui->POPPort, ui->PopAccount, ui->POPPassword, ui->Email, ui->SMTPServer,
                            ui->SMTPPort, ui->SMTPAccount, ui->SMTPPassword, ui->IMAPServer, ui->IMAPPort,
                            ui->ImapAccount, ui->IMAPPassword, ui->IMAPFolder})
        connect(edit, &QLineEdit::textChanged, this, &MailSettingPage::POPServerChange);
    connect(ui->rbAuthType, &QCheckBox::toggled, this, &MailSettingPage::rbAuthTypeClick);
    for (QComboBox* box : {ui->cbPOPSecurity, ui->cbSMTPSecurity, ui->cbIMAPSecurity, ui->cbReceiveProtocol})
        connect(box, &QComboBox::currentIndexChanged, this, &MailSettingPage::POPServerChange);
    // 接收方式 shows the fields of its server: POP3 or IMAP.
    connect(ui->cbReceiveProtocol, &QComboBox::currentIndexChanged, ui->swReceive, &QStackedWidget::setCurrentIndex);
    connect(ui->cbIMAPSecurity, &QComboBox::activated, this,
            [this] { proposePort(ui->IMAPPort, MailProtocol::Imap, securityAt(ui->cbIMAPSecurity)); });
    // Only the user's choice proposes a port; filling the page from the file must not.
    connect(ui->cbPOPSecurity, &QComboBox::activated, this, &MailSettingPage::cbPOPSecurityActivated);
    connect(ui->cbSMTPSecurity, &QComboBox::activated, this, &MailSettingPage::cbSMTPSecurityActivated);
    connect(ui->sbSaveMailSetting, &QPushButton::clicked, this, &MailSettingPage::sbSaveMailSettingClick);
    ui->Email->installEventFilter(this);
    noteStretchingControls();
}

// Defined here, where the Ui class is complete: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
MailSettingPage::~MailSettingPage() = default;

void MailSettingPage::noteStretchingControls()
{
    m_firstWidth = width();
    // The boxes, the POP3/IMAP stack and the panel of the account widen with the page, so do the
    // fields in them: each keeps its right margin. The labels keep their places and widths.
    for (QWidget* control : findChildren<QWidget*>()) {
        if (control->objectName().isEmpty() || qobject_cast<QComboBox*>(control->parentWidget()))
            continue;
        const bool wider = qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control) ||
                           qobject_cast<QGroupBox*>(control) || qobject_cast<QStackedWidget*>(control) ||
                           qobject_cast<QCheckBox*>(control) || control == ui->bsSkinPanel3;
        if (wider || control == ui->sbSaveMailSetting)
            m_stretching.push_back({control, control->geometry(), wider});
    }
}

void MailSettingPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int dx = std::max(0, width() - m_firstWidth);
    for (const Stretch& s : m_stretching) {
        if (s.wider)
            s.control->resize(s.place.width() + dx, s.place.height());
        else
            s.control->move(s.place.x() + dx, s.place.y());
    }
}

namespace {

// The combo boxes list the choices in this order: 无, SSL/TLS, STARTTLS.
MailSecurity securityAt(const QComboBox* box)
{
    switch (box->currentIndex()) {
    case 1:
        return MailSecurity::Ssl;
    case 2:
        return MailSecurity::StartTls;
    // Covers index 0 and also -1, which a combo box reports when nothing is selected.
    default:
        return MailSecurity::None;
    }
}

// Inverse of securityAt, so the two must follow the same list order: StartTls gives 2 here, and
// index 2 gives StartTls there.
int indexOf(MailSecurity security)
{
    return security == MailSecurity::Ssl ? 1 : security == MailSecurity::StartTls ? 2 : 0;
}

void proposePort(QLineEdit* port, MailProtocol protocol, MailSecurity security)
{
    // The port now in the field goes into the proposal, so the result can depend on what the user
    // has already entered.
    const QString proposed = Gbk::toUnicode(ProposedPort(protocol, security, Gbk::fromUnicode(port->text())));
    if (port->text() != proposed)
        port->setText(proposed);
}

} // namespace

// Takes the fields exactly as typed; ports stay text and nothing is validated here.
MailPageValues MailSettingPage::values() const
{
    MailPageValues v;
    v.popServer = Gbk::fromUnicode(ui->POPServer->text());
    v.popPort = Gbk::fromUnicode(ui->POPPort->text());
    v.popAccount = Gbk::fromUnicode(ui->PopAccount->text());
    v.popPassword = Gbk::fromUnicode(ui->POPPassword->text());
    v.email = Gbk::fromUnicode(ui->Email->text());
    v.smtpServer = Gbk::fromUnicode(ui->SMTPServer->text());
    v.smtpPort = Gbk::fromUnicode(ui->SMTPPort->text());
    v.smtpAccount = Gbk::fromUnicode(ui->SMTPAccount->text());
    v.smtpPassword = Gbk::fromUnicode(ui->SMTPPassword->text());
    v.authType = ui->rbAuthType->isChecked();
    v.popSecurity = securityAt(ui->cbPOPSecurity);
    v.smtpSecurity = securityAt(ui->cbSMTPSecurity);
    v.receiveImap = ui->cbReceiveProtocol->currentIndex() == 1;
    v.imapServer = Gbk::fromUnicode(ui->IMAPServer->text());
    v.imapPort = Gbk::fromUnicode(ui->IMAPPort->text());
    v.imapAccount = Gbk::fromUnicode(ui->ImapAccount->text());
    v.imapPassword = Gbk::fromUnicode(ui->IMAPPassword->text());
    v.imapSecurity = securityAt(ui->cbIMAPSecurity);
    v.imapFolder = Gbk::fromUnicode(ui->IMAPFolder->text());
    return v;
}

// Always leaves the modified flag set, even if no field differs, because the closing call to
// rbAuthTypeClick sets it unconditionally.
void MailSettingPage::fill(const MailPageValues& v)
{
    // The order in which the fields were always filled; each raises its change event.
    ui->POPServer->setText(Gbk::toUnicode(v.popServer));
    ui->POPPort->setText(Gbk::toUnicode(v.popPort));
    ui->PopAccount->setText(Gbk::toUnicode(v.popAccount));
    ui->POPPassword->setText(Gbk::toUnicode(v.popPassword));
    ui->Email->setText(Gbk::toUnicode(v.email));
    m_lookedUpEmail = ui->Email->text(); // the servers loaded with it are the user's own
    ui->SMTPServer->setText(Gbk::toUnicode(v.smtpServer));
    ui->SMTPPort->setText(Gbk::toUnicode(v.smtpPort));
    ui->SMTPAccount->setText(Gbk::toUnicode(v.smtpAccount));
    ui->SMTPPassword->setText(Gbk::toUnicode(v.smtpPassword));
    ui->cbPOPSecurity->setCurrentIndex(indexOf(v.popSecurity));
    ui->cbSMTPSecurity->setCurrentIndex(indexOf(v.smtpSecurity));
    ui->IMAPServer->setText(Gbk::toUnicode(v.imapServer));
    ui->IMAPPort->setText(Gbk::toUnicode(v.imapPort));
    ui->ImapAccount->setText(Gbk::toUnicode(v.imapAccount));
    ui->IMAPPassword->setText(Gbk::toUnicode(v.imapPassword));
    ui->IMAPFolder->setText(Gbk::toUnicode(v.imapFolder));
    ui->cbIMAPSecurity->setCurrentIndex(indexOf(v.imapSecurity));
    ui->cbReceiveProtocol->setCurrentIndex(v.receiveImap ? 1 : 0);
    ui->rbAuthType->setChecked(v.authType);
    // Setting the state it already has sends no toggle, yet the panel must match it.
    rbAuthTypeClick();
}

void MailSettingPage::LoadMailSettings()
{
    QStringList passwordProblems;
    ::LoadMailSettings(MailIniPath(), m_settings, &passwordProblems);
    // Reached only if the load did not throw, so a failed load leaves the fields untouched.
    // Password problems are shown after this, when the page is already filled.
    fill(PageValuesFrom(m_settings));
    if (!passwordProblems.isEmpty())
        Dialogs::instance().showError(this, passwordProblems.join(QLatin1Char('\r')));
}

// The leading :: selects the free function, which the member of the same name would otherwise
// hide.
void MailSettingPage::SaveMailSettings()
{
    ::SaveMailSettings(MailIniPath(), values(), m_settings);
}

// The servers now in the fields are passed along with the address, and whatever comes back is
// written to the fields only; the file and the settings change at the next save.
void MailSettingPage::LookupMailServers()
{
    const QByteArrayList table = ReadServerTable(ServerTablePath());
    const MailServers found =
        ::LookupMailServers(Gbk::fromUnicode(ui->Email->text()), table,
                            {Gbk::fromUnicode(ui->POPServer->text()), Gbk::fromUnicode(ui->SMTPServer->text()),
                             Gbk::fromUnicode(ui->IMAPServer->text())});
    // Only a real change raises the change event, as typing would.
    const QString pop = Gbk::toUnicode(found.pop);
    const QString smtp = Gbk::toUnicode(found.smtp);
    if (ui->POPServer->text() != pop)
        ui->POPServer->setText(pop);
    if (ui->SMTPServer->text() != smtp)
        ui->SMTPServer->setText(smtp);
    const QString imap = Gbk::toUnicode(found.imap);
    if (ui->IMAPServer->text() != imap)
        ui->IMAPServer->setText(imap);
}

bool MailSettingPage::promptToSaveChanges(bool withCancel)
{
    if (!m_modified)
        return true;
    const auto answer =
        Dialogs::instance().ask(window(), QStringLiteral("提示信息"), QStringLiteral("你的邮箱设置已更改，是否保存？"),
                                Dialogs::Icon::Information, withCancel);
    if (answer == Dialogs::Answer::Yes) {
        // If saving throws, the reload and the clearing of the flag are skipped, so the changes
        // still count as unsaved and the question comes up again.
        SaveMailSettings();
        LoadMailSettings();
        // Must come after the reload, because filling the fields sets the flag again.
        m_modified = false;
    } else if (answer == Dialogs::Answer::No) {
        // Reading the file again discards what was typed.
        LoadMailSettings();
        m_modified = false;
    }
    // Cancel touches neither fields nor flag, so the edits stay pending.
    return answer != Dialogs::Answer::Cancel;
}

bool MailSettingPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->Email) {
        // On release the key press has already been handled, so the field holds its final text.
        if (event->type() == QEvent::KeyRelease)
            EmailKeyUp(static_cast<QKeyEvent*>(event)->key());
        // Leaving the field for another control; a window losing activation or a popup is no exit.
        if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                EmailExit();
        }
    }
    // The events are only observed; the base filter returns false, so the field still processes
    // them itself.
    return QWidget::eventFilter(watched, event);
}

void MailSettingPage::sbSaveMailSettingClick()
{
    runGuarded(this, [this] {
        SaveMailSettings();
        // Cleared only after a save that did not throw; no reload happens here, so nothing sets it
        // again.
        m_modified = false;
    });
}

// Shared by all the connected line edits and combo boxes, not just the POP server field.
void MailSettingPage::POPServerChange()
{
    m_modified = true;
}

// Runs on a toggle and also directly from fill, so the panel matches the check box even when its
// state did not change.
void MailSettingPage::rbAuthTypeClick()
{
    ui->bsSkinPanel3->setVisible(ui->rbAuthType->isChecked());
    m_modified = true;
}

void MailSettingPage::cbPOPSecurityActivated()
{
    proposePort(ui->POPPort, MailProtocol::Pop3, securityAt(ui->cbPOPSecurity));
}

void MailSettingPage::cbSMTPSecurityActivated()
{
    proposePort(ui->SMTPPort, MailProtocol::Smtp, securityAt(ui->cbSMTPSecurity));
}

void MailSettingPage::EmailKeyUp(int key)
{
    // Qt reports the main Enter key as Key_Return and the keypad one as Key_Enter.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        lookUpForNewAddress();
}

void MailSettingPage::EmailExit()
{
    lookUpForNewAddress();
}

// The servers are proposed for an address the user typed, never again for the one the page was
// loaded or last looked up with: passing through the field leaves the saved servers alone.
void MailSettingPage::lookUpForNewAddress()
{
    // An exact comparison: a difference in case or a trailing space counts as a new address. It
    // also keeps leaving the field after Enter from repeating the lookup.
    if (ui->Email->text() == m_lookedUpEmail)
        return;
    runGuarded(this, [this] {
        LookupMailServers();
        // Remembered only once the lookup has succeeded; if it throws, the next Enter or exit
        // tries the same address again.
        m_lookedUpEmail = ui->Email->text();
    });
}
