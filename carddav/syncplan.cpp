#include "carddav/syncplan.h"

#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcardexchange.h"

#include <QSet>

namespace {

// Two cards are the same card when Velmora writes them alike: the digest of that writing.
QByteArray contentKey(const TmsVCard& card)
{
    VCard::WriteOptions o;
    o.uid = QStringLiteral("x");
    return DigestOf(VCard::Write(card, o));
}

bool sameCard(const std::optional<TmsVCard>& local, const TmsVCard& remote)
{
    return local && contentKey(*local) == contentKey(remote);
}

// What a contact's vCard holds beyond the card's fields, as it reads (not as it is spelled: a server
// that only rewrites the text changes nothing of it).
QStringList keptKey(const QByteArray& vcard)
{
    QStringList key;
    try {
        for (const VCard::KeptProperty& p : VCard::KeptProperties(vcard)) {
            QStringList types = p.types;
            for (QString& t : types)
                t = t.toUpper();
            types.sort();
            key << p.name + u'\x1f' + p.label + u'\x1f' + types.join(u',') + u'\x1f' + p.value + u'\x1f' +
                       QString::fromLatin1(p.data.toBase64());
        }
    } catch (const VelmoraError&) {
        // A text that is no vCard keeps nothing beyond the card.
    }
    key.sort();
    return key;
}

// The same contact on both sides: the card, and what is kept beyond it.
bool sameContact(const LocalCard& local, const RemoteCard& remote)
{
    return sameCard(local.card, remote.card) && keptKey(local.kept) == keptKey(remote.vcard);
}

QString remoteName(const RemoteCard& remote, const QString& fallback)
{
    const QString name = SyncCardName(remote.card);
    return name.isEmpty() ? fallback : name;
}

// The step for a card the last sync linked; nothing when neither side changed it.
// A conflict held here: nothing until the user deletes one of the two files. Without the copy the
// local card goes up (or meets the server's next change as a new conflict); without the own card
// the copy takes its place.
std::optional<SyncStep> planHeld(const SyncEntry& e, const LocalListing& local, bool rHere, bool rChanged,
                                 SyncStep step)
{
    const bool copyHere = local.contains(e.conflictCopy);
    const bool lHere = local.contains(e.file);
    if (copyHere && lHere)
        return std::nullopt;
    step.action = rChanged && lHere ? SyncStep::Conflict : SyncStep::Up;
    step.isNew = !rHere;
    if (!lHere) {
        step.file = e.conflictCopy;
        step.name = local.value(e.conflictCopy).name;
    }
    return step;
}

} // namespace

bool RemoteTextMoved(const SyncEntry& e, const RemoteCard& r)
{
    return r.etag != e.etag && !r.vcard.isEmpty() && DigestOf(r.vcard) != e.remoteDigest;
}

namespace {

// The server's card changed: its ETag moved, and its content is not the one the last sync saw.
bool remoteChanged(const SyncEntry& e, const RemoteCard& r)
{
    if (r.etag == e.etag)
        return false;
    return e.remoteDigest.isEmpty() || r.vcard.isEmpty() || DigestOf(r.vcard) != e.remoteDigest;
}

std::optional<SyncStep> planKnown(const SyncEntry& e, const LocalListing& local, const RemoteListing& remote)
{
    const auto r = remote.find(e.href);
    const auto l = local.constFind(e.file);
    const bool rHere = r != remote.end();
    const bool lHere = l != local.cend();
    const bool rChanged = rHere && remoteChanged(e, r->second);
    const bool lChanged = lHere && l->digest != e.digest;
    SyncStep step;
    step.file = e.file;
    step.href = e.href;
    step.name = lHere ? l->name : (rHere ? remoteName(r->second, e.file) : e.file);
    if (!e.conflictCopy.isEmpty() && (lHere || local.contains(e.conflictCopy)))
        return planHeld(e, local, rHere, rChanged, step);
    if (!rHere && !lHere) {
        step.action = SyncStep::Link; // gone on both sides: forgotten
    } else if (!rHere) {
        // Only an upload's answer gave the ETag: the server may not have kept the card, so it goes
        // up again rather than out of card/.
        step.action = lChanged || !e.listed ? SyncStep::Up : SyncStep::DeleteLocal;
        step.isNew = true;
    } else if (!lHere) {
        step.action = rChanged ? SyncStep::Down : SyncStep::DeleteRemote;
        step.isNew = true;
    } else if (rChanged && lChanged) {
        step.action = sameCard(l->card, r->second.card)
                          ? (keptKey(l->kept) == keptKey(r->second.vcard) ? SyncStep::Link : SyncStep::Down)
                          : SyncStep::Conflict;
    } else if (rChanged) {
        // The card read here too (CardSync reads it when the server's text moved): the same card
        // written otherwise by the server rewrites nothing.
        step.action = sameContact(*l, r->second) ? SyncStep::Link : SyncStep::Down;
    } else if (lChanged) {
        step.action = SyncStep::Up;
    } else if (r->second.etag != e.etag) {
        step.action = SyncStep::Link; // the same content under a new ETag: only the ETag is kept
    } else {
        return std::nullopt;
    }
    return step;
}

// The local files the last sync does not know, found by UID and by content.
class NewLocalIndex {
public:
    NewLocalIndex(const SyncState& last, const LocalListing& local)
    {
        QSet<QString> known;
        for (const SyncEntry& e : last.entries()) {
            known.insert(e.file);
            if (!e.conflictCopy.isEmpty())
                known.insert(e.conflictCopy); // stays here until the user chooses
        }
        for (auto it = local.cbegin(); it != local.cend(); ++it) {
            if (known.contains(it.key()) || !it->card)
                continue;
            m_files.append(it.key());
            m_byUid.insert(it->uid, it.key());
            m_byContent.insert(contentKey(*it->card), it.key());
        }
        m_files.sort(); // the same plan every time for the same sides
    }

    // A new local file of the remote card's UID, else of its content; taken once.
    QString take(const RemoteCard& remote)
    {
        QString file = firstFree(m_byUid.values(remote.uid));
        if (file.isEmpty())
            file = firstFree(m_byContent.values(contentKey(remote.card)));
        if (!file.isEmpty())
            m_taken.insert(file);
        return file;
    }

    QStringList untaken() const
    {
        QStringList left;
        for (const QString& file : m_files)
            if (!m_taken.contains(file))
                left.append(file);
        return left;
    }

private:
    QString firstFree(QStringList files) const
    {
        files.sort();
        for (const QString& file : files)
            if (!m_taken.contains(file))
                return file;
        return {};
    }

    QStringList m_files;
    QMultiHash<QString, QString> m_byUid;
    QMultiHash<QByteArray, QString> m_byContent;
    QSet<QString> m_taken;
};

// New on the server: the same card new here (a sync cut off after the upload or the download) is
// linked, not stored twice; the rest of what is new here goes up.
void planNew(const SyncState& last, const LocalListing& local, const RemoteListing& remote, QList<SyncStep>& steps)
{
    NewLocalIndex index(last, local);
    for (const auto& [href, card] : remote) {
        if (last.entries().contains(href))
            continue;
        SyncStep step;
        step.href = href;
        step.name = remoteName(card, href);
        step.action = SyncStep::Down;
        step.isNew = true;
        step.file = index.take(card);
        if (!step.file.isEmpty()) {
            step.action = sameCard(local.value(step.file).card, card.card) ? SyncStep::Link : SyncStep::Conflict;
            step.isNew = false;
        }
        steps.append(step);
    }
    for (const QString& file : index.untaken()) {
        SyncStep step;
        step.action = SyncStep::Up;
        step.isNew = true;
        step.file = file;
        step.name = local.value(file).name;
        steps.append(step);
    }
}

// All of a side's cards, or more than half when that is at least five, is more than a sync
// deletes unasked: most likely the server lost its cards or card/ was emptied by mistake.
bool tooMany(int count, int of)
{
    return count > 0 && (count >= of || (count >= 5 && 2 * count > of));
}

std::optional<SyncHalt> haltFor(const QList<SyncStep>& steps, const SyncState& last, const LocalListing& local,
                                const RemoteListing& remote)
{
    SyncHalt localSide{SyncHalt::Local, 0, 0};
    SyncHalt remoteSide{SyncHalt::Remote, 0, 0};
    for (const SyncEntry& e : last.entries()) {
        localSide.of += local.contains(e.file);
        remoteSide.of += remote.count(e.href) != 0;
    }
    for (const SyncStep& s : steps) {
        localSide.count += s.action == SyncStep::DeleteLocal;
        remoteSide.count += s.action == SyncStep::DeleteRemote;
    }
    if (tooMany(localSide.count, localSide.of))
        return localSide;
    if (tooMany(remoteSide.count, remoteSide.of))
        return remoteSide;
    return std::nullopt;
}

} // namespace

QString SyncActionWord(SyncStep::Action action)
{
    switch (action) {
    case SyncStep::Up:
        return QStringLiteral("up");
    case SyncStep::Down:
        return QStringLiteral("down");
    case SyncStep::DeleteLocal:
        return QStringLiteral("delete-local");
    case SyncStep::DeleteRemote:
        return QStringLiteral("delete-remote");
    case SyncStep::Conflict:
        return QStringLiteral("conflict");
    case SyncStep::Link:
        break;
    }
    return QStringLiteral("link");
}

QString SyncCardName(const TmsVCard& card)
{
    QByteArray name = card.Identification.FormattedName.trimmed();
    if (name.isEmpty())
        name = card.Identification.Name.FamilyName + card.Identification.Name.GivenName;
    return Gbk::toUnicode(name);
}

SyncPlan PlanSync(const SyncState& last, const LocalListing& local, const RemoteListing& remote,
                  const SyncPlanOptions& options)
{
    SyncPlan plan;
    for (const SyncEntry& e : last.entries())
        if (std::optional<SyncStep> step = planKnown(e, local, remote))
            plan.steps.append(*step);
    planNew(last, local, remote, plan.steps);
    if (options.reupload)
        for (SyncStep& s : plan.steps)
            if (s.action == SyncStep::DeleteLocal)
                s.action = SyncStep::Up; // isNew already: PUT If-None-Match
    if (!options.acceptDeletions)
        plan.halt = haltFor(plan.steps, last, local, remote);
    if (plan.halt)
        plan.steps.removeIf(
            [](const SyncStep& s) { return s.action == SyncStep::DeleteLocal || s.action == SyncStep::DeleteRemote; });
    return plan;
}

SyncSummary SummaryOfPlan(const QList<SyncStep>& steps)
{
    SyncSummary summary;
    for (const SyncStep& s : steps) {
        summary.up += s.action == SyncStep::Up;
        summary.down += s.action == SyncStep::Down;
        summary.deleted += s.action == SyncStep::DeleteLocal || s.action == SyncStep::DeleteRemote;
        summary.conflicts += s.action == SyncStep::Conflict;
    }
    return summary;
}
