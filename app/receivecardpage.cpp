#include "app/receivecardpage.h"

#include "app/carddocument.h"
#include "app/formprogress.h"
#include "app/trustquestion.h"
#include "cardbox/cardlist.h"
#include "cardfile/cardform.h"
#include "cardmail/messagecards.h"
#include "cardrecord/gbk.h"
#include "mail/mailboxclient.h"
#include "mail/mailtexts.h"
#include "uikit/dialogs.h"

#include <QDir>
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
      m_owner(owner)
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
        edit->setFixedHeight(20); // as wide as the labels with their keys leave room for
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Text, DetailText);
        edit->setPalette(palette);
    }

    connect(ui->sbReceiveCard, &QPushButton::clicked, this, &ReceiveCardPage::sbReceiveCardClick);
    connect(ui->bsSkinSpeedButton11, &QPushButton::clicked, this, &ReceiveCardPage::lvHeadersDblClick);
    connect(ui->sbDelCard, &QPushButton::clicked, this, &ReceiveCardPage::sbDelCardClick);
    connect(ui->lvHeaders, &QTreeWidget::itemClicked, this, &ReceiveCardPage::lvHeadersClick);
    // A double-click or Enter on a row shows its card.
    connect(ui->lvHeaders, &QTreeWidget::itemActivated, this, &ReceiveCardPage::lvHeadersDblClick);

    connect(&m_collector, &CardCollector::row, this, &ReceiveCardPage::addRow);
    connect(&m_collector, &CardCollector::storingFinished, this, &ReceiveCardPage::endListing);
    // Closing the main window ends a listing that is still going.
    m_owner.installEventFilter(this);

    for (MailboxClient* client : m_collector.findChildren<MailboxClient*>()) {
        connect(client, &MailboxClient::connected, this, &ReceiveCardPage::POPConnect);
        connect(client, &MailboxClient::disconnected, this, &ReceiveCardPage::POPDisconnect);
        connect(client, &MailboxClient::finished, this, &ReceiveCardPage::POPFinished);
        connect(client, &MailboxClient::beforeRetrieve, this, [this, client](int number) {
            m_reading = {number, client->messagesToRead()};
            if (TFormProgress* progress = TFormProgress::instance(); progress && m_operation == Operation::Receive)
                progress->setMessage(MailText::receivingMessage(number, qMax(number, m_reading.total)));
            messageProgress(0);
        });
        connect(client, &MailboxClient::retrieveProgress, this, &ReceiveCardPage::messageProgress);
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
    return m_collector.clientFor(m_settings);
}

bool ReceiveCardPage::askAbort(QWidget* owner)
{
    if (!m_collector.client().isConnected())
        return true;
    const Dialogs::Answer answer =
        Dialogs::instance().ask(owner, QStringLiteral("提示信息"), abortQuestion(), Dialogs::Icon::Information);
    if (answer == Dialogs::Answer::No)
        return false;
    if (answer == Dialogs::Answer::Yes)
        m_collector.client().abort();
    return true;
}

void ReceiveCardPage::cancelRetrieval()
{
    TFormProgress* progress = TFormProgress::instance();
    if (!m_collector.client().isConnected())
        return;
    if (Dialogs::instance().ask(progress, QStringLiteral("提示信息"), abortQuestion(), Dialogs::Icon::Information) !=
        Dialogs::Answer::Yes)
        return;
    m_collector.client().abort();
    if (progress)
        progress->finish();
}

void ReceiveCardPage::messageProgress(int percent)
{
    // One bar for the whole receive: message n of N at p % stands at ((n - 1) + p / 100) / N, and
    // the bar never moves back.
    const int total = qMax(m_reading.total, m_reading.number);
    if (total <= 0)
        return;
    const int overall = int((qint64(m_reading.number - 1) * 100 + qBound(0, percent, 100)) / total);
    if (overall > m_gauge)
        setGauge(overall);
}

void ReceiveCardPage::setGauge(int percent)
{
    m_gauge = percent;
    if (!m_gaugeTimer.isActive())
        m_gaugeTimer.start(0);
}

bool ReceiveCardPage::isOperationRunning() const
{
    return m_collector.isBusy();
}

bool ReceiveCardPage::eventFilter(QObject* watched, QEvent* event)
{
    // A hide that the program asked for (a close), not a minimise by the window system.
    if (watched == &m_owner && event->type() == QEvent::Hide && !event->spontaneous() && m_collector.isStoring())
        m_collector.stopStoring();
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
        m_reading = {};
        setGauge(0);
        m_collector.receive(m_settings);
        m_operation = Operation::Receive;
        ui->sbReceiveCard->setEnabled(false);
    });
}

void ReceiveCardPage::POPConnect()
{
    if (m_deletingMessage)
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
    MailboxClient& client = m_collector.client();
    const MailboxClient::Outcome outcome = client.outcome();
    if (operation == Operation::Receive) {
        ui->sbReceiveCard->setEnabled(true);
        if (outcome == MailboxClient::Outcome::Failed) {
            showFailure(true);
        } else if (outcome == MailboxClient::Outcome::NotLoggedIn) {
            // No connection or a refused login: said plainly, never a silent end.
            Dialogs::instance().showError(&m_owner, client.failure().text);
        } else if (outcome == MailboxClient::Outcome::Completed) {
            m_collector.takeMessages();
            // All is listed, but what followed went wrong (the IMAP folder's state was not kept).
            if (client.failure())
                Dialogs::instance().showError(&m_owner, client.failure().text);
            m_messageCount = int(m_collector.messages().size());
            if (m_messageCount != 0)
                runGuarded(&m_owner, [this] { ListCardMessages(m_messageCount); });
            else
                Dialogs::instance().showNote(&m_owner, CardCollector::summaryText({}, QString()));
        }
    } else if (operation == Operation::Delete) {
        ui->sbDelCard->setEnabled(true);
        m_deletingMessage = false;
        QTreeWidgetItem* row = std::exchange(m_deletingRow, nullptr);
        if (outcome == MailboxClient::Outcome::Failed)
            showFailure(false);
        else if (outcome == MailboxClient::Outcome::NotLoggedIn)
            Dialogs::instance().showError(&m_owner, client.failure().text);
        else if (outcome == MailboxClient::Outcome::Completed && client.failure())
            Dialogs::instance().showError(&m_owner, client.failure().text); // refused: the row stays
        else if (outcome == MailboxClient::Outcome::Completed && row && ui->lvHeaders->indexOfTopLevelItem(row) >= 0)
            removeRow(row);
    }
}

void ReceiveCardPage::removeRow(QTreeWidgetItem* row)
{
    // The details shown are those of the deleted message: they go with it.
    for (QLineEdit* edit : {ui->edcardname, ui->edcardform, ui->edcarddate, ui->edcardsize})
        edit->clear();
    delete row;
}

void ReceiveCardPage::showFailure(bool retryReceive)
{
    runGuarded(&m_owner, [this, retryReceive] {
        const MailFailure& failure = m_collector.client().failure();
        // Once trusted, a delete is simply asked for again by the user; a receive goes on by
        // itself, once the failed connection has unwound (this runs inside the socket's error signal).
        ReportFailureOrAskTrust(&m_owner, failure, failure.text, [this, retryReceive] {
            if (retryReceive)
                QTimer::singleShot(0, this, &ReceiveCardPage::sbReceiveCardClick);
        });
    });
}

void ReceiveCardPage::ListCardMessages(int n)
{
    ui->lvHeaders->clear();
    m_collector.startStoring(CardList::CardDirectory(), n);
    ui->sbReceiveCard->setEnabled(false);
}

void ReceiveCardPage::addRow(const CardCollector::Row& card)
{
    const RetrievedMessage& m = m_collector.messages()[size_t(card.message)];
    auto* row = new QTreeWidgetItem(ui->lvHeaders, QStringList{Gbk::toUnicode(m.subject), Gbk::toUnicode(m.from),
                                                               Gbk::toUnicode(CardList::FormatMailDate(m.date)),
                                                               Gbk::toUnicode(m.messageId)});
    row->setTextAlignment(1, Qt::AlignCenter);
    row->setTextAlignment(2, Qt::AlignCenter);
    row->setData(0, IndexRole, card.message);
    row->setData(0, CardRole, card.outcome.card);
    if (const auto& stored = card.outcome.stored) {
        row->setData(0, StoredPathRole, stored->path);
        if (stored->result == CardList::StoreResult::Updated)
            row->setText(0, row->text(0) + QStringLiteral("（已更新）"));
    }
}

void ReceiveCardPage::endListing(const CardCollector::Summary& summary)
{
    // Sender and date shown whole, not cut to the width the columns start with.
    for (int column = 0; column < 3; ++column)
        ui->lvHeaders->resizeColumnToContents(column);
    if (!m_collector.client().isBusy())
        ui->sbReceiveCard->setEnabled(true);
    const QStringList& failures = summary.failures;
    const QString said = CardCollector::summaryText(summary, QDir::toNativeSeparators(CardList::CardDirectory()));
    // However many failed, one box of a few lines: the reasons are behind its details button.
    if (!failures.isEmpty())
        Dialogs::instance().showError(&m_owner, said, failures.join(QLatin1Char('\n')));
    else if (summary.completed)
        Dialogs::instance().showNote(&m_owner, said);
    // The cards are stored; only the collection's list lacks who sent them.
    if (!summary.indexProblem.isEmpty())
        Dialogs::instance().showError(&m_owner, summary.indexProblem);
    emit listingFinished();
}

const RetrievedMessage* ReceiveCardPage::messageOf(const QTreeWidgetItem* row) const
{
    // Rows are made from the collector's list and cleared with it; a row that outlived its list
    // (the last receive found nothing to list) points nowhere.
    return m_collector.message(row->data(0, IndexRole).toInt());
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
        const QList<MessageCards::MessageCard> cards = MessageCards::CardsOf(*m);
        const QByteArrayList cardText =
            DecodeCardLines(cards.value(row->data(0, CardRole).toInt(), cards.first()).cardFile);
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
    // The message goes for good, and with it every card it carries: asked first.
    const QString question = QStringLiteral("真的要从邮箱服务器上删除%1发来的“%2”这封邮件吗？\r删除后无法恢复。")
                                 .arg(Gbk::toUnicode(m->from), Gbk::toUnicode(m->subject));
    if (Dialogs::instance().ask(&m_owner, QStringLiteral("删除邮件"), question, Dialogs::Icon::Question) !=
        Dialogs::Answer::Yes)
        return;
    runGuarded(&m_owner, [this, row] {
        m_collector.deleteMessage(row->data(0, IndexRole).toInt(), m_settings);
        m_deletingMessage = true;
        m_operation = Operation::Delete;
        m_deletingRow = row;
        ui->sbDelCard->setEnabled(false);
    });
}
