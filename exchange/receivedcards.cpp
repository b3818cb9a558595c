/*
 * Turns received messages into cards tagged with their origin and passes them to a CardStore. The
 * batch form gathers the cards of several messages into one list, makes a single addAll call, then
 * deals the results back out per message. The single-message form wraps it, while StoreCardMessage
 * goes straight to a store of its own.
 */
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
    // first() is valid because the batch form returns one entry per message, even for a message
    // that could not be read.
    return StoreCardsOf(store, std::vector<const RetrievedMessage*>{&message}).first();
}

QList<QList<CardList::CardOutcome>> StoreCardsOf(CardStore* store, const std::vector<const RetrievedMessage*>& messages)
{
    QList<QList<CardList::CardOutcome>> outcomes(qsizetype(messages.size()));
    std::vector<IncomingCard> cards;
    // Runs parallel to cards: both grow together, so index i means the same card in each.
    std::vector<std::pair<qsizetype, int>> placeOf; // each card's message and its place there
    for (size_t m = 0; m < messages.size(); ++m) {
        // Only storing needs the cards read; the rows need only how many vCards there are.
        if (!store && messages[m]->vcards.isEmpty()) {
            outcomes[qsizetype(m)] = {CardList::CardOutcome{}};
            continue;
        }
        try {
            // If this throws, nothing of the message has been queued yet, so the failure entry
            // below remains its only outcome.
            std::vector<IncomingCard> own = IncomingOf(*messages[m]);
            for (size_t c = 0; c < own.size(); ++c) {
                placeOf.emplace_back(qsizetype(m), int(c));
                cards.push_back(std::move(own[c]));
            }
        } catch (const VelmoraError& e) {
            outcomes[qsizetype(m)] = {CardList::CardOutcome{0, std::nullopt, e.text()}};
        }
    }
    const std::vector<CardStore::Outcome> stored = store ? store->addAll(cards) : std::vector<CardStore::Outcome>();
    for (size_t i = 0; i < placeOf.size(); ++i) {
        CardList::CardOutcome outcome{placeOf[i].second, std::nullopt, {}};
        if (store) {
            outcome.stored = stored[i].stored;
            outcome.failure = stored[i].failure;
        }
        // With messages of two cards, an unreadable one and one card, placeOf is (0,0), (0,1),
        // (2,0), so stored[2] lands in outcomes[2].
        outcomes[placeOf[i].first].append(outcome);
    }
    return outcomes;
}

CardList::Stored StoreCardMessage(const QString& cardDir, const RetrievedMessage& message)
{
    CardStore store(cardDir, CardStore::Keeps::CardsOnly);
    // front() needs at least one card. Errors are not caught here but reach the caller.
    return store.add(IncomingOf(message).front());
}

} // namespace ReceivedCards
