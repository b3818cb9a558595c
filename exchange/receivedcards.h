#pragma once

#include "cardbox/cardlist.h"
#include "cardbox/cardstore.h"
#include "cardmail/retrievedmessage.h"

#include <QList>
#include <vector>

// The cards of received messages on their way into the collection: each card read once from its
// message, then handed to the store with where it came from (sender, date, Message-ID).
namespace ReceivedCards {

// The message's cards as the store takes them. Fails as MessageCards::CardsOf does.
std::vector<IncomingCard> IncomingOf(const RetrievedMessage& message);

// Every card of the message stored, each on its own: one that fails leaves the others stored.
// Without a store nothing is stored; the entries only count the cards (a message with vCards is
// read for that, any other is one entry). A message whose cards cannot be read gives one entry
// with the reason.
QList<CardList::CardOutcome> StoreCardsOf(CardStore* store, const RetrievedMessage& message);

// The same for several messages at once, under one lock and one index transaction: the outcomes
// of each message's cards, in the messages' order.
QList<QList<CardList::CardOutcome>> StoreCardsOf(CardStore* store,
                                                 const std::vector<const RetrievedMessage*>& messages);

// The message's first card stored in cardDir (a store of its own, without an index).
CardList::Stored StoreCardMessage(const QString& cardDir, const RetrievedMessage& message);

} // namespace ReceivedCards
