#pragma once

#include <QString>
#include <QStringList>

// Where the collection is kept in step with an address book: [CardDav] in Mail.ini. Url is the
// server (the address book is then found, RFC 6764) or the address book itself; AddressBook picks
// one of the user's address books by its display name or the last part of its path when there are
// several. The password is stored protected as the mail passwords are.
struct CardDavSettings {
    QString url;
    QString user;
    QString password; // plain in memory only
    QString addressBook;

    bool isSet() const { return !url.isEmpty(); }
};

// Reads [CardDav] of the file; a missing file or key gives an empty value. A protected password
// that cannot be opened becomes empty and its reason is appended to passwordProblems.
CardDavSettings LoadCardDavSettings(const QString& path, QStringList* passwordProblems = nullptr);

// Writes [CardDav] (the password protected), every other line of the file kept; through the one
// writer. Throws "Unable to write to ..." when the file cannot be written.
void SaveCardDavSettings(const QString& path, const CardDavSettings& settings);
