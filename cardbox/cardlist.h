#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <optional>

// The names of the card folder: how received cards are listed, and how a card names its file.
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

// What became of each card of a card message: its place among the message's cards, and the file it
// was stored in or why it could not be. A message whose cards cannot be read gives one entry with
// that reason.
struct CardOutcome {
    int card = 0;
    std::optional<Stored> stored;
    QString failure;
};

// A name's text as a file name without extension: characters a file name cannot hold become "_",
// a leading "." (which would hide the card) too, and it is cut to what the file system takes.
// Empty when it gives no usable name (empty, ".", "..").
QString FileStem(const QString& text);
// The n-th name a card may take: "NAME.obn", "NAME (2).obn", "NAME (3).obn" ...; a nameless card
// (an empty stem) takes "Orbine0.obn", "Orbine1.obn" ... . Every one fits in a file name.
QString CandidateName(const QString& stem, int n);

} // namespace CardList
