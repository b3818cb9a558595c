#pragma once

#include "cardrecord/vcard.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

class CardCollection;
class CardStore;

// The same person, once: cards of one person that came by different ways (a mail, a scan, the
// address book) found and merged.
namespace Duplicates {

// The ways to reach a person a card holds: every phone's digits (with its "+"), every e-mail in
// lower case, from the card's fields and what is kept beside it.
QStringList ContactsOf(const TmsVCard& card, const QByteArray& keptVCard);

// Groups of rows (each at least two, the lowest row first) that hold one person's cards: the same
// name, read as pinyin without blanks (张伟 and "Zhang Wei" alike), and a phone or e-mail in common
// with another card of the group. Namesakes with nothing in common stay apart. Rows whose file
// cannot be read are left out.
std::vector<std::vector<int>> Find(CardCollection& collection);

// The card that keeps every value of both: what the first lacks is taken from the second; a value
// of the second that differs from the first's (another phone, another address) is returned as a
// vCard property line in extra, for what is kept beside the card.
TmsVCard MergeCards(const TmsVCard& first, const TmsVCard& second, QByteArrayList& extra);

} // namespace Duplicates
