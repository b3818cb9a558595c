#pragma once

#include "cardmail/retrievedmessage.h"

#include <QString>

#include <map>

// What a receive over IMAP found in one folder, kept between receives so that a card is fetched
// once: the folder's UIDVALIDITY (RFC 3501 §2.3.1.1: while it stays, a UID names the same
// message), the highest UID looked at, and the card messages by UID with the items the list
// shows and the cards themselves.
struct ImapCardCache {
    quint32 uidValidity = 0;
    quint32 highestUid = 0;
    // What EXAMINE said the last time: with the same UIDNEXT and the same number of messages no
    // message came or went since.
    quint32 uidNext = 0;
    quint32 exists = 0;
    std::map<quint32, RetrievedMessage> cards;

    // The state kept in the file; a missing or unreadable file gives an empty state, which the
    // next receive rebuilds from the server.
    static ImapCardCache load(const QString& path);
    // Writes it through the one whole-file writer, readable by this user only; throws as it does.
    void save(const QString& path) const;
};

// The file of one account's folder: its name is a digest of server, port, user and folder, so
// that no value from outside ever makes a path.
QString ImapCacheFileName(const QString& host, quint16 port, const QByteArray& user, const QByteArray& folder);
