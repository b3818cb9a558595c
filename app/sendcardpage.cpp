#include "app/sendcardpage.h"

#include "app/carddocument.h"
#include "app/formprogress.h"
#include "app/trustquestion.h"
#include "cardmail/cardmessage.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcardexchange.h"
#include "mail/mailservers.h"
#include "mail/mailsettings.h"
#include "mail/mailtexts.h"
#include "mail/smtpsession.h"
#include "ui_sendcardpage.h"
#include "uikit/dialogs.h"

#include <QDateTime>

const char* const SendCardPage::DefaultRecipient = "cards@velmora.example";

namespace {

// The field word of the empty-subject question, by index of edMailSubject.
const char* const kSubjectFieldWords[] = {"姓名", "尊称", "公司名"};

} // namespace

SendCardPage::SendCardPage(CardDocument& document, MailSettings& settings, std::function<void()> takeFromEditor,
                           QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::SendCardPage>()), m_document(document), m_settings(settings),
      m_takeFromEditor(std::move(takeFromEditor)), m_session(new SmtpSession(this))
{
    ui->setupUi(this);
    ui->edMailReceive->setText(QString::fromLatin1(DefaultRecipient));
    ui->edMailSubject->setCurrentIndex(0);
    ui->cboPriority->setCurrentIndex(2);
    connect(ui->bnSendCard, &QPushButton::clicked, this, &SendCardPage::bnSendCardClick);
    // The choice is remembered in Mail.ini as soon as it is made.
    connect(ui->cbAttachVCard, &QCheckBox::clicked, this, [this](bool checked) {
        runGuarded(this, [this, checked] { SaveAttachVCard(MailIniPath(), checked, m_settings); });
    });
    connect(m_session, &SmtpSession::connected, this, &SendCardPage::SMTPConnected);
    connect(m_session, &SmtpSession::disconnected, this, &SendCardPage::SMTPDisconnected);
    connect(m_session, &SmtpSession::failed, this, &SendCardPage::SMTPFailed);
    connect(m_session, &SmtpSession::finished, this,
            [this] { Dialogs::instance().showNote(window(), MailText::sent(m_recipients)); });
}

SendCardPage::~SendCardPage() = default;

void SendCardPage::showEvent(QShowEvent* event)
{
    ui->cbAttachVCard->setChecked(m_settings.AttachVCard);
    QWidget::showEvent(event);
}

void SendCardPage::bnSendCardClick()
{
    runGuarded(this, [this] { sendCard(); });
}

void SendCardPage::sendCard()
{
    // One send at a time: a second request leaves the running one and the working file alone.
    if (m_session->isBusy())
        throw VelmoraError(MailText::sendBusy());
    if (TFormProgress* progress = TFormProgress::instance())
        progress->setMessage(QStringLiteral("请稍等..正在发送名片中..."));

    // The working file gets the card in card file form, as Save would write it; the user's own
    // file, CurrentFileName and CardModified stay as they are.
    m_takeFromEditor();
    const QByteArrayList cardFile = m_document.cardFileForSending();

    // The subject is the chosen field of the card as just taken from the editor.
    const int subjectChoice = qBound(0, ui->edMailSubject->currentIndex(), 2);
    CardMessage message =
        BuildCardMessage(cardFile, CardSubject(m_document.card, SubjectField(subjectChoice)), m_settings.PersonalEmail,
                         Gbk::fromUnicode(ui->edMailReceive->text()), ui->cboPriority->currentIndex());

    if (message.subject.isEmpty()) {
        const QString text = QStringLiteral("Velmora标题为空！因为你未填写名片的\"%1\"\r你现在是否要填写？")
                                 .arg(QString::fromUtf8(kSubjectFieldWords[subjectChoice]));
        // Owned by the application, not by the main window.
        if (Dialogs::instance().ask(nullptr, QStringLiteral("提示信息"), text, Dialogs::Icon::Information) ==
            Dialogs::Answer::Yes) {
            emit fillSubjectRequested();
            return;
        }
    }

    if (ui->cbAttachVCard->isChecked()) {
        VCard::WriteOptions options; // 3.0, UTF-8, for standard mail programs
        options.revision = QDateTime::currentDateTimeUtc();
        message.vcard = VCard::Write(m_document.card, options);
    }
    const SmtpServer server = SmtpServerOf(m_settings);
    const SmtpEnvelope envelope = cardEnvelope(message);
    m_recipients = int(envelope.recipients.size());
    const QByteArray text = cardMessageText(message, QDateTime::currentDateTime());
    m_resend = [this, server, envelope, text] { m_session->send(server, envelope, text); };
    m_session->send(server, envelope, text);
}

void SendCardPage::SMTPConnected()
{
    if (TFormProgress* progress = TFormProgress::instance())
        progress->showCentredOver(window());
}

void SendCardPage::SMTPDisconnected()
{
    if (TFormProgress* progress = TFormProgress::instance())
        progress->finish();
}

void SendCardPage::SMTPFailed(const QString& text)
{
    runGuarded(this, [this, text] {
        switch (AskToTrustRefusedCertificate(this, m_session->failure())) {
        case TrustAnswer::Trusted:
            m_resend();
            return;
        case TrustAnswer::Declined:
            return; // the question showed the reason
        case TrustAnswer::NotAsked:
            Dialogs::instance().showError(this, text);
            return;
        }
    });
}
