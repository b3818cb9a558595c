#pragma once

#include "cardmail/retrievedmessage.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <optional>
#include <vector>

class CollectionIndex;
struct CollectionRow;

// The rules by which received card messages are listed and stored in the card directory.
namespace CardList {

// The date as the card list shows it: the text between the first "," and the zone's sign (the
// first "+", or a "-" after a blank with four digits), trimmed, blanks turned into "-". Empty
// when there is no zone sign after the ",".
QByteArray FormatMailDate(const QByteArray& date);

// The size in thousands of bytes with two decimals and the locale's decimal separator: "0.51 K".
QString FormatSize(qint64 bytes, const QLocale& locale = QLocale());

// The file name (without directory) that a subject gives: characters a file name cannot hold
// become "_", the name is cut to what the file system takes. Empty when the subject gives no
// usable name (empty, ".", ".."), which calls for a numbered name.
QString FileNameForSubject(const QByteArray& subjectGbk);

// The card of a received body in card file form (the marker line, then each line decoded once),
// read tolerantly: the block starts at the marker line (text before it, such as a greeting or an
// HTML wrapper, is ignored), a line that a relay wrapped (continued by a blank) is joined again,
// and the block ends with the line that decodes to the card's end line (a signature after it is
// ignored). Nothing when the body holds no complete card.
std::optional<QByteArrayList> CardFileOfBody(const QByteArrayList& bodyLines);

// The card directory in the writable data folder (beside Mail.ini), created when missing.
QString CardDirectory();

// What storing a received card did.
enum class StoreResult {
    New,       // a file of its own, under the subject's name or the next free number
    Unchanged, // a file already held exactly this card
    Updated,   // it replaced the older card of the same person
    Older,     // the same person's stored card is newer: left alone
};
struct Stored {
    QString path;
    StoreResult result;
};

// Stores a card message as a card file in cardDir (with trailing separator), never over another
// person's card: the subject names the file ("NAME.obn", a nameless card "Orbine0.obn"); a
// different card of someone else under that name goes beside it ("NAME (2).obn", "Orbine1.obn",
// ...), a card equal to a stored one is left alone, and a newer card of the same person (same
// e-mail address in the card, or sent from an address the stored card holds) replaces the older.
// Files are dated by the message, which is how "newer" is told. Fails with NotACardText() when
// the body holds no complete card, or with the file's error; nothing is written then.
Stored StoreCardMessage(const QString& cardDir, const RetrievedMessage& message);

// The cards of a received message, each as card file lines: its card block when it has one, else
// every standard vCard it carries (a .vcf part may hold several, a message several parts). Fails
// with NotACardText(), or the vCard reader's error, when it holds no card that can be read.
QList<QByteArrayList> CardFilesOf(const RetrievedMessage& message);
// Stores one of them by the rules of StoreCardMessage.
Stored StoreCardFile(const QString& cardDir, const RetrievedMessage& message, const QByteArrayList& cardFile);

// What became of each card of a card message: its place among the message's cards, and the file it
// was stored in or why it could not be. A message whose cards cannot be read gives one entry with
// that reason.
struct CardOutcome {
    int card = 0;
    std::optional<Stored> stored;
    QString failure;
};
// Every card of the message stored in cardDir, each on its own: one that fails leaves the others
// stored. With an empty cardDir nothing is stored; the entries only count the cards (a message
// with vCards is read for that, any other is one entry).
// With an index, each card stored anew or over an older one is noted there with what the receive
// knows (sender, time, Message-ID, whether it replaced an older card), and its row is appended to
// noted when given. The index says its own problems (CollectionIndex::problem()); they fail no card.
QList<CardOutcome> StoreCardsOf(const QString& cardDir, const RetrievedMessage& message,
                                CollectionIndex* index = nullptr, std::vector<CollectionRow>* noted = nullptr);

// "邮件中没有完整的名片...": the reason a card message could not be stored.
QString NotACardText();

} // namespace CardList
