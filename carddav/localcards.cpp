/*
 * Carries out the sync's changes to the card folder through the collection's store, and reads back
 * what an upload and the next listing need. Cards coming down, singly or in a batch, all pass
 * through incoming(), which joins the card, the server's text and a sync origin. The origin takes
 * its book from setBook(), so that has to be called before cards are stored.
 */
#include "carddav/localcards.h"

#include "cardbox/cardlist.h"
#include "cardbox/collection.h"
#include "carddav/syncplan.h"
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcardexchange.h"

#include <QDateTime>
#include <QFile>

IncomingCard LocalCards::incoming(const TmsVCard& card, const QByteArray& vcard, const QString& href) const
{
    IncomingCard in;
    in.card = card;
    in.vcard = vcard;
    in.name = SyncCardName(card);
    in.origin.kind = CardOrigin::Kind::Sync;
    in.origin.at = QDateTime::currentDateTimeUtc();
    in.origin.book = m_book;
    in.origin.href = href;
    return in;
}

QString LocalCards::addNew(const TmsVCard& card, const QByteArray& vcard, const QString& suffix, const QString& href)
{
    return m_collection.store().addBeside(incoming(card, vcard, href), suffix);
}

std::vector<CardStore::PutOutcome> LocalCards::putAll(const std::vector<Down>& cards)
{
    std::vector<CardStore::Put> puts;
    puts.reserve(cards.size());
    // The card pointer is dereferenced unchecked: every Down must point to a live card.
    for (const Down& down : cards)
        puts.push_back({down.file, incoming(*down.card, down.vcard, down.href)});
    return m_collection.store().putAll(puts);
}

void LocalCards::trash(const QString& file)
{
    const int row = m_collection.rowOfFile(file);
    if (row < 0)
        return;
    // Removal goes by row, so the row is looked up afresh from the file name just before.
    const QStringList failures = m_collection.remove({row});
    if (!failures.isEmpty())
        throw VelmoraError(failures.join(u'\n'));
}

QByteArray LocalCards::vcardFor(const QString& file, const QString& uid) const
{
    VCard::WriteOptions o;
    o.uid = uid;
    const QByteArray source = m_collection.store().kept(file).vcard;
    // RFC 6352 §5.1: 3.0 is what every CardDAV server takes; a card that came as 4.0 goes back so.
    const bool asItCame = !source.isEmpty() && VCard::VersionOf(source) == VCard::Version::V40;
    return m_collection.store().vcardOf(file, o, asItCame);
}

// The time is taken first: a change while the bytes are read makes the next sync read the file again.
void LocalCards::stamp(const QString& file, SyncEntry& entry) const
{
    const QString path = m_collection.cardDir() + file;
    // No real file has size -1, so the next listing compares digests rather than relying on size
    // and time.
    if (!CardCollection::StampOf(path, entry.size, entry.mtimeNs))
        entry.size = entry.mtimeNs = -1;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(path, in.errorString());
    entry.digest = DigestOf(in.readAll());
}
