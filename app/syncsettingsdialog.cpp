/*
 * Fills the dialog from the stored CardDAV account, tries the account against the server on
 * request and writes it back on Save. Test and Save both read the account through settings(), so
 * each works on what the fields hold at that click. A test is asynchronous: bnDavTestClick sets
 * m_testing and starts the discovery, whose callback ends it through testDone. After a refused
 * certificate the callback also queues the trust question, whose retry starts the whole test
 * again.
 */
#include "app/syncsettingsdialog.h"

#include "app/trustquestion.h"
#include "carddav/carddavclient.h"
#include "carddav/carddavdiscovery.h"
#include "cardrecord/error.h"
#include "mail/mailconnection.h"
#include "uikit/dialogs.h"

#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "ui_syncsettingsdialog.h"

SyncSettingsDialog::SyncSettingsDialog(const QString& iniPath, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::SyncSettingsDialog>()), m_iniPath(iniPath),
      m_client(new CardDavClient(this)), m_discovery(new CardDavDiscovery(*m_client, this))
{
    ui->setupUi(this);
    QStringList problems;
    const CardDavSettings stored = LoadCardDavSettings(iniPath, &problems);
    ui->edDavUrl->setText(stored.url);
    ui->edDavUser->setText(stored.user);
    ui->edDavPassword->setText(stored.password);
    ui->cbDavBook->setEditText(stored.addressBook);
    // A password that cannot be opened is said, and asked for again here.
    if (!problems.isEmpty())
        ui->lbDavStatus->setText(problems.join(u'\n'));
    connect(ui->bnDavTest, &QPushButton::clicked, this, [this] { runGuarded(this, [this] { bnDavTestClick(); }); });
    connect(ui->buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, this,
            [this] { runGuarded(this, [this] { saveClick(); }); });
    connect(ui->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

SyncSettingsDialog::~SyncSettingsDialog() = default;

CardDavSettings SyncSettingsDialog::settings() const
{
    // The password alone is not trimmed, as blanks at its ends may belong to it.
    return {ui->edDavUrl->text().trimmed(), ui->edDavUser->text().trimmed(), ui->edDavPassword->text(),
            ui->cbDavBook->currentText().trimmed()};
}

void SyncSettingsDialog::bnDavTestClick()
{
    // The button is disabled during a test, but the retry after the trust question calls this
    // directly, so the flag is checked too.
    if (m_testing)
        return;
    const CardDavSettings s = settings();
    const QUrl url(s.url, QUrl::StrictMode);
    // Checked before m_testing is set: an exception from here leaves the button enabled, while
    // after that point only testDone enables it again.
    if (s.url.isEmpty())
        throw VelmoraError(QStringLiteral("请填写服务器或通讯录的地址"));
    CardDavClient::requireSafeUrl(url);
    m_client->setCredentials(s.user, s.password);
    m_testing = true;
    ui->bnDavTest->setEnabled(false);
    ui->lbDavStatus->setText(QStringLiteral("正在连接…"));
    m_discovery->start(url, s.addressBook, [this](const CardDavDiscovery::Result& r) {
        // Taken before clear(), which empties the edit text too; a failed test puts it back.
        const QString chosen = ui->cbDavBook->currentText();
        ui->cbDavBook->clear();
        ui->cbDavBook->addItems(r.books);
        ui->cbDavBook->setEditText(r.failure.isEmpty() ? r.displayName : chosen);
        if (r.failure.isEmpty()) {
            const QString found = QStringLiteral("连接成功：通讯录“%1”").arg(r.displayName);
            return testDone(true, r.books.size() > 1
                                      ? found + QStringLiteral("（服务器上共 %1 个通讯录）").arg(r.books.size())
                                      : found);
        }
        // Ends the test before the question is queued, otherwise the retry would return at the
        // m_testing check.
        testDone(false, r.failure);
        if (r.refused) {
            MailFailure failure;
            failure.kind = MailFailure::Kind::Tls;
            failure.text = r.failure;
            failure.certificate = r.refused;
            // Inside the reply's signal: the question waits for it to unwind.
            QTimer::singleShot(0, this, [this, failure] {
                ReportFailureOrAskTrust(this, failure, failure.text, [this] { bnDavTestClick(); });
            });
        }
    });
}

void SyncSettingsDialog::testDone(bool ok, const QString& text)
{
    m_testing = false;
    ui->bnDavTest->setEnabled(true);
    ui->lbDavStatus->setText(text);
    emit tested(ok);
}

void SyncSettingsDialog::saveClick()
{
    // If saving throws, accept() is not reached and the dialog stays open with its fields.
    SaveCardDavSettings(m_iniPath, settings());
    accept();
}
