#include "exchange/cardcollector.h"

#include "cardbox/cardstore.h"
#include "cardbox/pinyin.h"
#include "cardrecord/gbk.h"
#include "exchange/receivedcards.h"
#include "mail/mailboxclient.h"
#include "mail/mailservers.h"

#include <QElapsedTimer>

CardCollector::CardCollector(QObject* parent)
    : QObject(parent), m_pop3(MakeMailboxClient(ReceiveProtocol::Pop3, this)),
      m_imap(MakeMailboxClient(ReceiveProtocol::Imap, this)), m_client(m_pop3), m_listedClient(m_pop3)
{
    m_timer.setSingleShot(true); // never again while a slice runs
    connect(&m_timer, &QTimer::timeout, this, &CardCollector::continueStoring);
    // The readings the stored cards' rows need are made ready on a worker meanwhile: compiled on
    // the window thread at the first stored card, ICU's rules held it for 60-90 ms.
    Pinyin::Prepare();
}

CardCollector::~CardCollector() = default;

MailboxClient& CardCollector::client()
{
    return *m_client;
}

MailboxClient& CardCollector::clientFor(const MailSettings& settings) const
{
    // While an operation runs, its client is returned even if the settings now name the other
    // protocol.
    if (m_client->isBusy())
        return *m_client;
    return ReceiveProtocolOf(settings) == ReceiveProtocol::Imap ? *m_imap : *m_pop3;
}

// Selects the client and gives it the account before an operation starts; callers must do this
// first, since the client may last have worked with other settings.
void CardCollector::useClient(MailboxClient* client, const MailSettings& settings)
{
    m_client = client;
    SetAccount(*m_client, settings);
}

void CardCollector::receive(const MailSettings& settings, std::optional<ReceiveProtocol> protocol)
{
    const ReceiveProtocol chosen = protocol.value_or(ReceiveProtocolOf(settings));
    useClient(chosen == ReceiveProtocol::Imap ? m_imap : m_pop3, settings);
    m_client->receive();
}

void CardCollector::deleteMessage(int index, const MailSettings& settings)
{
    const RetrievedMessage* m = message(index);
    if (!m)
        return;
    // The message goes from the mailbox it was received from, whatever the settings say now.
    useClient(m_listedClient, settings);
    m_client->deleteReceived(*m);
}

bool CardCollector::isBusy() const
{
    // Storing counts as busy too, although no client is at work then.
    return m_client->isBusy() || m_storing.active;
}

void CardCollector::setReadTimeout(int milliseconds)
{
    m_pop3->setReadTimeout(milliseconds);
    m_imap->setReadTimeout(milliseconds);
}

void CardCollector::setAwaitQuitAnswer(bool await)
{
    m_pop3->setAwaitQuitAnswer(await);
    m_imap->setAwaitQuitAnswer(await);
}

// Gives null for an index outside the list. The pointer is good only until takeMessages() replaces
// the list.
const RetrievedMessage* CardCollector::message(int index) const
{
    return index >= 0 && index < int(m_messages.size()) ? &m_messages[size_t(index)] : nullptr;
}

void CardCollector::takeMessages()
{
    m_messages = m_client->takeMessages();
    // Remembered apart from m_client, which a later receive may switch to the other protocol while
    // these messages are still listed.
    m_listedClient = m_client;
}

namespace {

std::shared_ptr<CardStore> storeOf(const QString& cardDir)
{
    return cardDir.isEmpty() ? nullptr : std::make_shared<CardStore>(cardDir);
}

} // namespace

void CardCollector::startStoring(const QString& cardDir, int n)
{
    m_storing = {true, 0, qMin(n, int(m_messages.size())), cardDir, {}, storeOf(cardDir)};
    // The first slice runs once the events already waiting have been handled, like every later one.
    m_timer.start(0);
}

CardCollector::Summary CardCollector::storeAll(const QString& cardDir)
{
    m_storing = {true, 0, int(m_messages.size()), cardDir, {}, storeOf(cardDir)};
    storeMessages(0, m_storing.count);
    m_storing.next = m_storing.count;
    m_storing.summary.completed = true;
    if (m_storing.store)
        m_storing.summary.indexProblem = m_storing.store->index()->problem();
    const Summary summary = std::exchange(m_storing, {}).summary;
    emit storingFinished(summary);
    return summary;
}

void CardCollector::stopStoring()
{
    m_timer.stop();
    if (!m_storing.active)
        return;
    Storing storing = std::exchange(m_storing, {});
    storing.summary.completed = storing.next >= storing.count;
    if (storing.store)
        storing.summary.indexProblem = storing.store->index()->problem();
    emit storingFinished(storing.summary);
}

void CardCollector::continueStoring()
{
    // Storing a card costs a file write; thousands of them in one go would freeze the window, so
    // the list is worked through in slices and the window handles its events between them.
    // A batch of messages a slice, its size fitted to the slice by the time the last one took.
    QElapsedTimer clock;
    clock.start();
    const int batch = qMin(m_batch, m_storing.count - m_storing.next);
    const int first = m_storing.next;
    m_storing.next += batch;
    storeMessages(first, batch);
    const qint64 slice = std::chrono::nanoseconds(m_slice).count();
    if (clock.nsecsElapsed() < slice / 2)
        m_batch = qMin(m_batch * 2, 256);
    else if (clock.nsecsElapsed() > slice && m_batch > 1)
        m_batch /= 2;
    if (!m_storing.active)
        return; // stopped by a receiver of row()
    if (m_storing.next >= m_storing.count)
        stopStoring();
    else
        m_timer.start(0);
}

// Parts with a zero count are left out, and the folder is named only when a file was added or
// updated. Two cards that are both older give "收到 2 张名片：2 张比名片夹中的旧，未保存".
QString CardCollector::summaryText(const Summary& summary, const QString& folder)
{
    QStringList parts;
    if (summary.added > 0)
        parts << QStringLiteral("新保存 %1 张").arg(summary.added);
    if (summary.updated > 0)
        parts << QStringLiteral("更新 %1 张（同一人的新名片替换了旧的）").arg(summary.updated);
    if (summary.unchanged > 0)
        parts << QStringLiteral("%1 张已在名片夹中").arg(summary.unchanged);
    if (summary.older > 0)
        parts << QStringLiteral("%1 张比名片夹中的旧，未保存").arg(summary.older);
    if (!summary.failures.isEmpty())
        parts << QStringLiteral("%1 张未能保存").arg(summary.failures.size());
    QString text = QStringLiteral("收到 %1 张名片").arg(summary.cards);
    if (!parts.isEmpty())
        text += QStringLiteral("：") + parts.join(QStringLiteral("，"));
    if (summary.added + summary.updated > 0)
        text += QStringLiteral("。保存在 %1").arg(folder);
    return text;
}

void CardCollector::count(const CardList::CardOutcome& outcome)
{
    Summary& summary = m_storing.summary;
    ++summary.cards;
    // A card without a store result counts only in the total, so the four counts below may add up
    // to less than cards.
    if (!outcome.stored)
        return;
    switch (outcome.stored->result) {
    case CardList::StoreResult::New:
        ++summary.added;
        break;
    case CardList::StoreResult::Updated:
        ++summary.updated;
        break;
    case CardList::StoreResult::Unchanged:
        ++summary.unchanged;
        break;
    case CardList::StoreResult::Older:
        ++summary.older;
        break;
    }
}

void CardCollector::storeMessages(int first, int number)
{
    // The card messages of the batch stored at once (one lock, one index transaction); each message
    // on its own all the same: one that cannot be stored is reported, and the others are stored. A
    // message of several vCards gives a row each.
    std::vector<const RetrievedMessage*> batch;
    std::vector<int> numbers;
    for (int i = first; i < first + number; ++i)
        if (m_messages[size_t(i)].isCardMessage()) {
            batch.push_back(&m_messages[size_t(i)]);
            numbers.push_back(i);
        }
    const QList<QList<CardList::CardOutcome>> outcomes = ReceivedCards::StoreCardsOf(m_storing.store.get(), batch);
    for (size_t b = 0; b < batch.size(); ++b) {
        const RetrievedMessage& m = *batch[b];
        for (const CardList::CardOutcome& outcome : outcomes[qsizetype(b)]) {
            count(outcome);
            if (!outcome.failure.isEmpty())
                m_storing.summary.failures.append(
                    QStringLiteral("%1 发来的“%2”：%3")
                        .arg(Gbk::toUnicode(m.from), Gbk::toUnicode(m.subject), outcome.failure));
            emit row({numbers[b], outcome});
            if (!m_storing.active)
                return;
        }
    }
}
