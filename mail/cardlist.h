#pragma once

#include "mail/retrievedmessage.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

// The rules by which received card messages are listed and stored in the card directory.
namespace CardList {

// The date as the card list shows it: the text between the first "," and the first "+",
// trimmed, blanks turned into "-". Empty when there is no "+" after the ",".
QByteArray FormatMailDate(const QByteArray& date);

// The size in thousands of bytes with two decimals and the locale's decimal separator: "0.51 K".
QString FormatSize(qint64 bytes, const QLocale& locale = QLocale());

// The file name (without directory) that a subject gives: characters a file name cannot hold
// become "_", the name is cut to what the file system takes. Empty when the subject gives no
// usable name (empty, ".", ".."), which calls for a numbered name.
QString FileNameForSubject(const QByteArray& subjectGbk);

// The path in cardDir (with trailing separator) to store the message's card under, or an empty
// string when no name is free (all numbered names taken).
QString ChooseCardFile(const QString& cardDir, const QByteArray& subjectGbk);

// The card directory in the writable data folder (beside Mail.ini), created when missing.
QString CardDirectory();

// Stores a card message as a card file: the body lines with every line after the first
// decoded once. Returns the path written, or an empty string when no name was free. Fails with
// the decoder's or the file's error; the file is then not written.
QString StoreCardMessage(const QString& cardDir, const RetrievedMessage& message);

} // namespace CardList
