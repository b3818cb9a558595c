#include "app/receivecardpage.h"

#include "app/carddocument.h"
#include "app/formprogress.h"
#include "app/trustquestion.h"
#include "cardbox/cardlist.h"
#include "cardfile/cardform.h"
#include "cardrecord/gbk.h"
#include "mail/imapclient.h"
#include "mail/mailservers.h"
#include "mail/mailtexts.h"
#include "mail/pop3client.h"
#include "uikit/dialogs.h"

#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QTimer>

#include "ui_receivecardpage.h"

namespace {

// The place of a row's message in the page's list, and which of its cards the row is.
constexpr int IndexRole = Qt::UserRole;
constexpr int CardRole = Qt::UserRole + 1;
constexpr int StoredPathRole = Qt::UserRole + 2; // the card file it was stored in

const QColor DetailText(0, 128, 0);

} // namespace

QString ReceiveCardPage::abortQuestion()
{
    return QStringLiteral("正在接收Velmora...\r是否真的要结束当前的操作？");
}

ReceiveCardPage::ReceiveCardPage(CardDocument& document, const MailSettings& settings, QWidget& owner, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::ReceiveCardPage>()), m_document(document), m_settings(settings),
      m_owner(owner), m_pop3(new Pop3Client(this)), m_imap(new ImapClient(this)), m_client(m_pop3),
      m_listedClient(m_pop3)
{
    ui->setupUi(this);
    QHeaderView* header = ui->lvHeaders->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->resizeSection(0, 65);
    header->resizeSection(1, 80);
    header->resizeSection(2, 65);
    ui->lvHeaders->setColumnHidden(3, true);
    ui->lvHeaders->headerItem()->setTextAlignment(1, Qt::AlignCenter);
    ui->lvHeaders->headerItem()->setTextAlignment(2, Qt::AlignCenter);
    // Grid lines between the cells of the report.
    ui->lvHeaders->setStyleSheet(ui->lvHeaders->styleSheet() +
                                 QStringLiteral(" QTreeWidget::item { border: 1px solid gray; }"));
    for (QLineEdit* edit : {ui->edcardname, ui->edcardform, ui->edcarddate, ui->edcardsize}) {
        edit->setFixedSize(150, 20);
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Text, DetailText);
        edit->setPalette(palette);
    }

    connect(ui->sbReceiveCard, &QPushButton::clicked, this, &ReceiveCardPage::sbReceiveCardClick);
    connect(ui->bsSkinSpeedButton11, &QPushButton::clicked, this, &ReceiveCardPage::lvHeadersDblClick);
    connect(ui->sbDelCard, &QPushButton::clicked, this, &ReceiveCardPage::sbDelCardClick);
    connect(ui->lvHeaders, &QTreeWidget::itemClicked, this, &ReceiveCardPage::lvHeadersClick);
    connect(ui->lvHeaders, &QTreeWidget::itemDoubleClicked, this, &ReceiveCardPage::lvHeadersDblClick);

    m_listingTimer.setSingleShot(true); // never again while a slice (or its error box) runs
    connect(&m_listingTimer, &QTimer::timeout, this, &ReceiveCardPage::continueListing);
    // Closing the main window ends a listing that is still going.
    m_owner.installEventFilter(this);

    for (MailboxClient* client : {static_cast<MailboxClient*>(m_pop3), static_cast<MailboxClient*>(m_imap)}) {
        connect(client, &MailboxClient::connected, this, &ReceiveCardPage::POPConnect);
        connect(client, &MailboxClient::disconnected, this, &ReceiveCardPage::POPDisconnect);
        connect(client, &MailboxClient::finished, this, &ReceiveCardPage::POPFinished);
        connect(client, &MailboxClient::beforeRetrieve, this, [this] { setGauge(0); });
        connect(client, &MailboxClient::retrieveProgress, this, &ReceiveCardPage::setGauge);
    }
    // The gauge repaints at once on every change; with many small messages arriving in one read
    // that would be two paints per message. It takes the latest figure once per event-loop turn.
    m_gaugeTimer.setSingleShot(true);
    connect(&m_gaugeTimer, &QTimer::timeout, this, [this] {
        if (TFormProgress* progress = TFormProgress::instance())
            progress->setValue(m_gauge);
    });
}

ReceiveCardPage::~ReceiveCardPage() = default;

MailboxClient& ReceiveCardPage::client()
{
    return m_client->isBusy() ? *m_client : configuredClient();
}

MailboxClient& ReceiveCardPage::configuredClient() const
{
    return ReceiveProtocolOf(m_settings) == ReceiveProtocol::Imap ? static_cast<MailboxClient&>(*m_imap)
                                                                  : static_cast<MailboxClient&>(*m_pop3);
}

void ReceiveCardPage::ApplyPopSettings()
{
    useClient(&configuredClient());
}

void ReceiveCardPage::useClient(MailboxClient* client)
{
    m_client = client;
    SetAccount(*m_client, m_settings);
}

bool ReceiveCardPage::askAbort(QWidget* owner)
{
    if (!m_client->isConnected())
        return true;
    const Dialogs::Answer answer =
        Dialogs::instance().ask(owner, QStringLiteral("提示信息"), abortQuestion(), Dialogs::Icon::Information);
    if (answer == Dialogs::Answer::No)
        return false;
    if (answer == Dialogs::Answer::Yes)
        m_client->abort();
    return true;
}

void ReceiveCardPage::cancelRetrieval()
{
    TFormProgress* progress = TFormProgress::instance();
    if (!m_client->isConnected())
        return;
    if (Dialogs::instance().ask(progress, QStringLiteral("提示信息"), abortQuestion(), Dialogs::Icon::Information) !=
        Dialogs::Answer::Yes)
        return;
    m_client->abort();
    if (progress)
        progress->finish();
}

void ReceiveCardPage::setGauge(int percent)
{
    m_gauge = percent;
    if (!m_gaugeTimer.isActive())
        m_gaugeTimer.start(0);
}

bool ReceiveCardPage::isOperationRunning() const
{
    return m_client->isBusy() || m_listing.active;
}

bool ReceiveCardPage::eventFilter(QObject* watched, QEvent* event)
{
    // A hide that the program asked for (a close), not a minimise by the window system.
    if (watched == &m_owner && event->type() == QEvent::Hide && !event->spontaneous() && m_listing.active)
        endListing();
    return QWidget::eventFilter(watched, event);
}

void ReceiveCardPage::sbReceiveCardClick()
{
    // One POP3 operation at a time, and a receive is not over before its cards are listed: a
    // second request leaves the running one alone.
    if (isOperationRunning())
        return;
    runGuarded(this, [this] {
        // The progress window is made after the main window and its pages; the cancel action is
        // handed over when it is first needed.
        if (TFormProgress* progress = TFormProgress::instance()) {
            progress->setMessage(QStringLiteral("请稍等..正在接收名片中..."));
            progress->setCancelAction([this] { cancelRetrieval(); });
        }
        ApplyPopSettings();
        m_client->receive();
        m_operation = Operation::Receive;
        ui->sbReceiveCard->setEnabled(false);
    });
}

void ReceiveCardPage::POPConnect()
{
    if (m_document.deletingMessage)
        return;
    if (TFormProgress* progress = TFormProgress::instance())
        progress->showCentredOver(&m_owner);
}

void ReceiveCardPage::POPDisconnect()
{
    if (TFormProgress* progress = TFormProgress::instance())
        progress->finish();
}

void ReceiveCardPage::POPFinished()
{
    const Operation operation = std::exchange(m_operation, Operation::None);
    if (TFormProgress* progress = TFormProgress::instance())
        progress->finish();
    const MailboxClient::Outcome outcome = m_client->outcome();
    if (operation == Operation::Receive) {
        ui->sbReceiveCard->setEnabled(true);
        if (outcome == MailboxClient::Outcome::Failed) {
            showFailure(true);
        } else if (outcome == MailboxClient::Outcome::NotLoggedIn) {
            // No connection or a refused login: said plainly, never a silent end.
            Dialogs::instance().showError(&m_owner, m_client->failure().text);
        } else if (outcome == MailboxClient::Outcome::Completed) {
            // The page keeps the messages of this receive; its rows point into this list.
            m_messages = m_client->takeMessages();
            m_listedClient = m_client;
            // All is listed, but what followed went wrong (the IMAP folder's state was not kept).
            if (m_client->failure())
                Dialogs::instance().showError(&m_owner, m_client->failure().text);
            m_document.messageCount = int(m_messages.size());
            if (m_document.messageCount != 0)
                runGuarded(&m_owner, [this] { ListCardMessages(m_document.messageCount); });
            else
                Dialogs::instance().showNote(&m_owner, MailText::received(0, 0));
        }
    } else if (operation == Operation::Delete) {
        ui->sbDelCard->setEnabled(true);
        m_document.deletingMessage = false;
        QTreeWidgetItem* row = std::exchange(m_deletingRow, nullptr);
        if (outcome == MailboxClient::Outcome::Failed)
            showFailure(false);
        else if (outcome == MailboxClient::Outcome::NotLoggedIn)
            Dialogs::instance().showError(&m_owner, m_client->failure().text);
        else if (outcome == MailboxClient::Outcome::Completed && m_client->failure())
            Dialogs::instance().showError(&m_owner, m_client->failure().text); // refused: the row stays
        else if (outcome == MailboxClient::Outcome::Completed && row && ui->lvHeaders->indexOfTopLevelItem(row) >= 0)
            delete row;
    }
}

void ReceiveCardPage::showFailure(bool retryReceive)
{
    runGuarded(&m_owner, [this, retryReceive] {
        switch (AskToTrustRefusedCertificate(&m_owner, m_client->failure())) {
        case TrustAnswer::Trusted:
            // A delete is simply asked for again by the user; a receive goes on by itself, once
            // the failed connection has unwound (this runs inside the socket's error signal).
            if (retryReceive)
                QTimer::singleShot(0, this, &ReceiveCardPage::sbReceiveCardClick);
            return;
        case TrustAnswer::Declined:
            return; // the question showed the reason
        case TrustAnswer::NotAsked:
            Dialogs::instance().showError(&m_owner, m_client->failure().text);
            return;
        }
    });
}

void ReceiveCardPage::ListCardMessages(int n)
{
    ui->lvHeaders->clear();
    m_listing = {true, 0, qMin(n, int(m_messages.size())), 0, CardList::CardDirectory(), {}};
    ui->sbReceiveCard->setEnabled(false);
    // The first slice runs once the events already waiting have been handled, like every later one.
    m_listingTimer.start(0);
}

void ReceiveCardPage::continueListing()
{
    if (!m_listing.active)
        return;
    bool sliceDone = false;
    runGuarded(&m_owner, [&] { sliceDone = listSlice(); });
    // An error ended the listing where it stood; so does the last message.
    if (!sliceDone || m_listing.next >= m_listing.count)
        endListing();
    else if (m_listing.active)
        m_listingTimer.start(0);
}

bool ReceiveCardPage::listSlice()
{
    // Storing a card costs a file write; thousands of them in one go would freeze the window, so
    // the list is worked through in slices and the window handles its events between them.
    QElapsedTimer clock;
    clock.start();
    const auto& msg = m_messages;
    if (m_listing.next >= m_listing.count)
        return true; // nothing to list
    do {
        const int i = m_listing.next++;
        const RetrievedMessage& m = msg[size_t(i)];
        if (!m.isCardMessage())
            continue;
        // Each message on its own: one that cannot be stored is reported after the listing, and
        // the others are stored all the same. A message of several vCards gives a row each.
        for (const CardList::CardOutcome& outcome : CardList::StoreCardsOf(m_listing.cardDir, m)) {
            QTreeWidgetItem* row = addRow(m, i, outcome.card);
            if (outcome.stored)
                row->setData(0, StoredPathRole, outcome.stored->path);
            if (outcome.stored && outcome.stored->result == CardList::StoreResult::Updated)
                row->setText(0, row->text(0) + QStringLiteral("（已更新）"));
            if (!outcome.failure.isEmpty())
                m_listing.failures.append(QStringLiteral("%1 发来的“%2”：%3")
                                              .arg(Gbk::toUnicode(m.from), Gbk::toUnicode(m.subject), outcome.failure));
        }
    } while (m_listing.next < m_listing.count &&
             clock.nsecsElapsed() < std::chrono::nanoseconds(m_listingSlice).count());
    return true;
}

QTreeWidgetItem* ReceiveCardPage::addRow(const RetrievedMessage& m, int index, int card)
{
    ++m_listing.listed;
    auto* row = new QTreeWidgetItem(ui->lvHeaders, QStringList{Gbk::toUnicode(m.subject), Gbk::toUnicode(m.from),
                                                               Gbk::toUnicode(CardList::FormatMailDate(m.date)),
                                                               Gbk::toUnicode(m.messageId)});
    row->setTextAlignment(1, Qt::AlignCenter);
    row->setTextAlignment(2, Qt::AlignCenter);
    row->setData(0, IndexRole, index);
    row->setData(0, CardRole, card);
    return row;
}

void ReceiveCardPage::endListing()
{
    m_listingTimer.stop();
    const Listing listing = std::exchange(m_listing, {});
    // Sender and date shown whole, not cut to the width the columns start with.
    for (int column = 0; column < 3; ++column)
        ui->lvHeaders->resizeColumnToContents(column);
    const QStringList& failures = listing.failures;
    if (!m_client->isBusy())
        ui->sbReceiveCard->setEnabled(true);
    if (!failures.isEmpty())
        Dialogs::instance().showError(&m_owner,
                                      MailText::received(listing.listed, listing.listed - int(failures.size())) +
                                          QStringLiteral("；%1 张未能保存：\r").arg(failures.size()) +
                                          failures.join(QLatin1Char('\r')));
    else if (listing.active && listing.next >= listing.count)
        Dialogs::instance().showNote(&m_owner, MailText::received(listing.listed, listing.listed));
    emit listingFinished();
}

const RetrievedMessage* ReceiveCardPage::messageOf(const QTreeWidgetItem* row) const
{
    // Rows are made from the page's list and cleared with it; a row that outlived its list (the
    // last receive found nothing to list) points nowhere.
    const int index = row->data(0, IndexRole).toInt();
    return index >= 0 && index < int(m_messages.size()) ? &m_messages[size_t(index)] : nullptr;
}

void ReceiveCardPage::lvHeadersClick()
{
    const QTreeWidgetItem* row = ui->lvHeaders->currentItem();
    if (!row || !row->isSelected())
        return;
    if (const RetrievedMessage* m = messageOf(row)) {
        ui->edcardname->setText(Gbk::toUnicode(m->subject));
        ui->edcardform->setText(Gbk::toUnicode(m->from));
        ui->edcarddate->setText(Gbk::toUnicode(CardList::FormatMailDate(m->date)));
        ui->edcardsize->setText(CardList::FormatSize(m->size));
    }
}

void ReceiveCardPage::lvHeadersDblClick()
{
    runGuarded(&m_owner, [this] { ViewSelectedCard(); });
}

void ReceiveCardPage::ViewSelectedCard()
{
    const QTreeWidgetItem* row = ui->lvHeaders->currentItem();
    if (!row || !row->isSelected())
        return;
    // The shown card replaces the one in the editor: unsaved changes are offered for saving first.
    if (m_replaceCardQuestion && !m_replaceCardQuestion())
        return;
    if (const RetrievedMessage* m = messageOf(row)) {
        // Both decodings are done before anything is written, so a damaged message leaves the
        // working file, the file name and the editor as they were.
        const QList<QByteArrayList> cards = CardList::CardFilesOf(*m);
        const QByteArrayList cardText = DecodeCardLines(cards.value(row->data(0, CardRole).toInt(), cards.first()));
        // Save proposes the file the card was stored in: a namesake's "王伟 (2).obn", never the
        // other person's "王伟.obn".
        const QString stored = row->data(0, StoredPathRole).toString();
        m_document.showReceived(cardText, stored.isEmpty() ? CardList::FileNameForSubject(m->subject)
                                                           : QFileInfo(stored).fileName());
    } else {
        m_document.showCurrentFileAgain();
    }
    emit cardShown();
}

void ReceiveCardPage::sbDelCardClick()
{
    QTreeWidgetItem* row = ui->lvHeaders->currentItem();
    if (!row || !row->isSelected() || isOperationRunning())
        return;
    const RetrievedMessage* m = messageOf(row);
    if (!m) {
        delete row; // a row left from an earlier listing: nothing to do on the server
        return;
    }
    runGuarded(&m_owner, [this, row, m] {
        // The message goes from the mailbox it was received from, whatever the settings say now.
        useClient(m_listedClient);
        m_client->deleteReceived(*m);
        m_document.deletingMessage = true;
        m_operation = Operation::Delete;
        m_deletingRow = row;
        ui->sbDelCard->setEnabled(false);
    });
}
