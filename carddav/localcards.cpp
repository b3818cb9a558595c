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

#include <QFile>

QString LocalCards::addNew(const TmsVCard& card, [[maybe_unused]] const QByteArray& vcard, const QString& suffix)
{
    QString base = CardList::FileNameForSubject(Gbk::fromUnicode(SyncCardName(card)));
    if (base.endsWith(QLatin1String(".obn")))
        base.chop(4); // the suffix and the number go before the extension
    if (base.isEmpty())
        base = QStringLiteral("Orbine");
    const QByteArray bytes = JoinLines(CardFileLines(card));
    WriteOptions keep;
    keep.keepExisting = true;
    for (int n = 1;; ++n) {
        const QString file =
            base + suffix + (n == 1 ? QString() : QStringLiteral(" (%1)").arg(n)) + QStringLiteral(".obn");
        if (WriteFileWhole(m_collection.cardDir() + file, bytes, keep))
            return file;
    }
}

void LocalCards::replace(const QString& file, const TmsVCard& card, [[maybe_unused]] const QByteArray& vcard)
{
    SaveCardFile(card, m_collection.cardDir() + file);
}

void LocalCards::trash(const QString& file)
{
    const int row = m_collection.rowOfFile(file);
    if (row < 0)
        return;
    const QStringList failures = m_collection.remove({row});
    if (!failures.isEmpty())
        throw VelmoraError(failures.join(u'\n'));
}

QByteArray LocalCards::vcardFor(const QString& file, const QString& uid) const
{
    VCard::WriteOptions o;
    o.version = VCard::Version::V30;
    o.uid = uid;
    return VCard::Write(ReadCardFile(m_collection.cardDir() + file), o);
}

// The time is taken first: a change while the bytes are read makes the next sync read the file again.
void LocalCards::stamp(const QString& file, SyncEntry& entry) const
{
    const QString path = m_collection.cardDir() + file;
    if (!CardCollection::StampOf(path, entry.size, entry.mtimeNs))
        entry.size = entry.mtimeNs = -1;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(path, in.errorString());
    entry.digest = DigestOf(in.readAll());
}
