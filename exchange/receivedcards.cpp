#include "exchange/receivedcards.h"

#include "cardmail/messagecards.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"

namespace ReceivedCards {

std::vector<IncomingCard> IncomingOf(const RetrievedMessage& message)
{
    CardOrigin origin;
    origin.kind = CardOrigin::Kind::Mail;
    origin.at = QDateTime::currentDateTimeUtc();
    origin.from = Gbk::toUnicode(message.from).trimmed();
    origin.messageId = Gbk::toUnicode(message.messageId).trimmed();
    // Files are dated by the message, which is how a newer card of the same person is told.
    origin.sent = QDateTime::fromString(QString::fromLatin1(message.date).simplified(), Qt::RFC2822Date);
    // The subject names the file, as the sender chose it.
    const QString subject = Gbk::toUnicode(message.subject);
    std::vector<IncomingCard> cards;
    for (MessageCards::MessageCard& card : MessageCards::CardsOf(message)) {
        IncomingCard incoming;
        incoming.card = std::move(card.card);
        incoming.cardFile = std::move(card.cardFile);
        incoming.vcard = std::move(card.vcard);
        incoming.name = subject;
        incoming.origin = origin;
        cards.push_back(std::move(incoming));
    }
    return cards;
}

QList<CardList::CardOutcome> StoreCardsOf(CardStore* store, const RetrievedMessage& message)
{
    // Only storing needs the cards read; the rows need only how many vCards there are.
    if (!store && message.vcards.isEmpty())
        return {CardList::CardOutcome{}};
    std::vector<IncomingCard> cards;
    try {
        cards = IncomingOf(message);
    } catch (const VelmoraError& e) {
        return {CardList::CardOutcome{0, std::nullopt, e.text()}};
    }
    QList<CardList::CardOutcome> outcomes;
    if (!store) {
        for (size_t i = 0; i < cards.size(); ++i)
            outcomes.append(CardList::CardOutcome{int(i), std::nullopt, {}});
        return outcomes;
    }
    const std::vector<CardStore::Outcome> stored = store->addAll(cards);
    for (size_t i = 0; i < stored.size(); ++i)
        outcomes.append(CardList::CardOutcome{int(i), stored[i].stored, stored[i].failure});
    return outcomes;
}

CardList::Stored StoreCardMessage(const QString& cardDir, const RetrievedMessage& message)
{
    CardStore store(cardDir, CardStore::Keeps::CardsOnly);
    return store.add(IncomingOf(message).front());
}

} // namespace ReceivedCards
