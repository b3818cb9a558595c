#include "app/sendcardpage.h"

#include "app/carddocument.h"
#include "app/formprogress.h"
#include "app/trustquestion.h"
#include "cardmail/mailaddress.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "exchange/cardsender.h"
#include "mail/mailsettings.h"
#include "mail/mailtexts.h"
#include "mail/smtpsession.h"
#include "ui_sendcardpage.h"
#include "uikit/dialogs.h"

#include <QDateTime>
#include <algorithm>

const char* const SendCardPage::DefaultRecipient = "cards@velmora.example";

namespace {

// The field word of the empty-subject question, by index of edMailSubject.
const char* const kSubjectFieldWords[] = {"姓名", "尊称", "公司名"};

// The recipients as typed, one piece a mailbox: split at the separators the address list takes
// (",", ";" and what a Chinese input method types for them), outside quotes and angle brackets.
QStringList RecipientPieces(const QString& text)
{
    QStringList pieces{QString()};
    bool quoted = false;
    int angle = 0;
    for (const QChar c : text) {
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u'<')
            ++angle;
        else if (!quoted && c == u'>' && angle > 0)
            --angle;
        else if (!quoted && angle == 0 && QStringView(u",;，；、").contains(c)) {
            pieces.append(QString());
            continue;
        }
        pieces.last() += c;
    }
    QStringList out;
    for (const QString& piece : pieces)
        if (!piece.trimmed().isEmpty())
            out.append(piece.trimmed());
    return out;
}

// Every piece of the recipients must be a mailbox with an address: the address list's reader
// would pass "zhang san" by without a word, and the card would go to the others only.
void RequireRecipientAddresses(const QString& text)
{
    const QStringList pieces = RecipientPieces(text);
    if (pieces.isEmpty())
        throw VelmoraError(QStringLiteral("没有填写收件人地址，名片没有发送。"));
    for (const QString& piece : pieces) {
        const QList<MailAddress> mailboxes = parseAddressList(Gbk::fromUnicode(piece));
        const bool addressed =
            !mailboxes.isEmpty() && std::all_of(mailboxes.cbegin(), mailboxes.cend(), [](const MailAddress& m) {
                const qsizetype at = m.address.indexOf('@');
                return at > 0 && at < m.address.size() - 1;
            });
        if (!addressed)
            throw VelmoraError(QStringLiteral("收件人“%1”不是电子邮件地址，名片没有发送。\r请写成 name@example.com "
                                              "或 张三 <name@example.com>，多个收件人用逗号隔开。")
                                   .arg(piece));
    }
}

} // namespace

SendCardPage::SendCardPage(CardDocument& document, MailSettings& settings, std::function<void()> takeFromEditor,
                           QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::SendCardPage>()), m_document(document), m_settings(settings),
      m_takeFromEditor(std::move(takeFromEditor)), m_sender(new CardSender(this))
{
    ui->setupUi(this);
    ui->edMailReceive->setText(QString::fromLatin1(DefaultRecipient));
    ui->edMailSubject->setCurrentIndex(0);
    ui->cboPriority->setCurrentIndex(2);
    connect(ui->bnSendCard, &QPushButton::clicked, this, &SendCardPage::bnSendCardClick);
    // Enter in the recipients presses 发送, the page's default button.
    connect(ui->edMailReceive, &QLineEdit::returnPressed, ui->bnSendCard, &QPushButton::click);
    // The choice is remembered in Mail.ini as soon as it is made.
    connect(ui->cbAttachVCard, &QCheckBox::clicked, this, [this](bool checked) {
        runGuarded(this, [this, checked] { SaveAttachVCard(MailIniPath(), checked, m_settings); });
    });
    SmtpSession* session = &m_sender->session();
    connect(session, &SmtpSession::connected, this, &SendCardPage::SMTPConnected);
    connect(session, &SmtpSession::disconnected, this, &SendCardPage::SMTPDisconnected);
    connect(session, &SmtpSession::failed, this, &SendCardPage::SMTPFailed);
    connect(session, &SmtpSession::finished, this,
            [this] { Dialogs::instance().showNote(window(), MailText::sent(m_sender->recipientCount())); });
}

SendCardPage::~SendCardPage() = default;

SmtpSession& SendCardPage::session()
{
    return m_sender->session();
}

void SendCardPage::showEvent(QShowEvent* event)
{
    ui->cbAttachVCard->setChecked(m_settings.AttachVCard);
    QWidget::showEvent(event);
}

void SendCardPage::setRecipients(const QStringList& addresses)
{
    ui->edMailReceive->setText(addresses.join(QStringLiteral(", ")));
}

void SendCardPage::bnSendCardClick()
{
    runGuarded(this, [this] { sendCard(); });
}

void SendCardPage::sendCard()
{
    // One send at a time: a second request leaves the running one and the working file alone.
    if (m_sender->isBusy())
        throw VelmoraError(MailText::sendBusy());
    RequireRecipientAddresses(ui->edMailReceive->text());
    if (TFormProgress* progress = TFormProgress::instance())
        progress->setMessage(QStringLiteral("请稍等..正在发送名片中..."));

    // The working file gets the card in card file form, as Save would write it; the user's own
    // file, its name and its modified flag stay as they are.
    m_takeFromEditor();
    // After 查看 the editor holds someone else's card: said before it goes out under our name.
    if (m_document.showsReceivedCard()) {
        const QString text = QStringLiteral("编辑器中是收到的名片“%1”，不是你自己的名片。\r仍要发送这张名片吗？")
                                 .arg(Gbk::toUnicode(m_document.card().Identification.FormattedName));
        if (Dialogs::instance().ask(window(), QStringLiteral("发送名片"), text, Dialogs::Icon::Question) !=
            Dialogs::Answer::Yes)
            return;
    }
    CardSendRequest request;
    request.cardFile = m_document.cardFileForSending();
    request.card = m_document.card();
    request.source = m_document.source();
    // The subject is the chosen field of the card as just taken from the editor.
    const int subjectChoice = qBound(0, ui->edMailSubject->currentIndex(), 2);
    request.subject = SubjectField(subjectChoice);
    request.recipients = Gbk::fromUnicode(ui->edMailReceive->text());
    request.priority = ui->cboPriority->currentIndex();
    request.attachVCard = ui->cbAttachVCard->isChecked();
    request.revision = QDateTime::currentDateTimeUtc();
    const CardMessage message = CardSender::compose(request, m_settings);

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
    m_sender->send(message, m_settings);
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
        ReportFailureOrAskTrust(this, m_sender->session().failure(), text, [this] { m_sender->sendAgain(); });
    });
}
