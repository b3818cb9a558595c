#pragma once

#include "cardbox/cardstore.h"
#include "carddav/syncstate.h"
#include "cardrecord/vcard.h"

#include <QByteArray>
#include <QString>

class CardCollection;

// Every change the sync makes to card/, and the reads an upload needs, in one place: cards are
// written, copied beside a conflicting one and moved to the trash only here. Failures throw a
// VelmoraError naming the file.
class LocalCards {
public:
    explicit LocalCards(CardCollection& collection) : m_collection(collection) {}
    LocalCards(const LocalCards&) = delete;
    LocalCards& operator=(const LocalCards&) = delete;

    // The address book the cards come from, as their origin says.
    void setBook(const QString& book) { m_book = book; }
    // Stores the card as a new file named after it (with suffix, then " (2)", " (3)"... when taken)
    // and returns the file's name. vcard is the server's text of the card: the store keeps it beside
    // the card, so what the card has no field for goes up again with it.
    QString addNew(const TmsVCard& card, const QByteArray& vcard, const QString& suffix, const QString& href);
    // Cards from the server written at once, each over its file or, file empty, as a new file
    // (vcard as for addNew): under one lock and one flush to the disk. Each card's file or why it
    // failed, in order.
    struct Down {
        QString file;
        const TmsVCard* card = nullptr;
        QByteArray vcard;
        QString href;
    };
    std::vector<CardStore::PutOutcome> putAll(const std::vector<Down>& cards);
    // Moves the file to the trash; a file already gone is no failure.
    void trash(const QString& file);
    // The file's card as the vCard that goes up, with the UID the server knows it by: merged with
    // what its source wrote, in the version it came in (3.0 for a card that came as 2.1 or none).
    QByteArray vcardFor(const QString& file, const QString& uid) const;
    // The file's digest, size and time as they are now, into entry.
    void stamp(const QString& file, SyncEntry& entry) const;

private:
    IncomingCard incoming(const TmsVCard& card, const QByteArray& vcard, const QString& href) const;

    CardCollection& m_collection;
    QString m_book;
};
