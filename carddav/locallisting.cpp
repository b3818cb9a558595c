#include "carddav/locallisting.h"

#include "cardbox/collection.h"
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/vcardexchange.h"

#include <QFile>

namespace {

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(path, file.errorString());
    return file.readAll();
}

// The card of a file, with what the index lists of it; nothing when the file cannot be read and
// the last sync does not know it.
std::optional<LocalCard> readLocal(const CardCollection& collection, int row, const SyncEntry* known)
{
    const CollectionRow& r = collection.rows()[size_t(row)];
    LocalCard local;
    local.name = r.name().isEmpty() ? r.file : r.name();
    local.size = r.size;
    local.mtimeNs = r.mtimeNs;
    if (known && known->size == r.size && known->mtimeNs == r.mtimeNs && !known->digest.isEmpty()) {
        local.digest = known->digest;
        return local;
    }
    try {
        local.digest = DigestOf(readBytes(collection.pathOf(row)));
        if (known && local.digest == known->digest)
            return local;
        local.card = ReadCardFile(collection.pathOf(row));
        local.uid = VCard::DerivedUid(*local.card);
    } catch (const VelmoraError&) {
        if (known && !local.digest.isEmpty())
            throw; // changed since the last sync: its card decides between upload and conflict
        return std::nullopt;
    }
    return local;
}

} // namespace

LocalListing ListLocalCards(CardCollection& collection, const SyncState& last, bool rescan)
{
    QHash<QString, const SyncEntry*> entryOfFile;
    for (const SyncEntry& e : last.entries())
        entryOfFile.insert(e.file, &e);
    if (rescan)
        collection.refresh();
    LocalListing listing;
    for (int row = 0; row < collection.count(); ++row) {
        const CollectionRow& r = collection.rows()[size_t(row)];
        if (!r.readable())
            continue;
        if (std::optional<LocalCard> local = readLocal(collection, row, entryOfFile.value(r.file)))
            listing.insert(r.file, std::move(*local));
    }
    return listing;
}
