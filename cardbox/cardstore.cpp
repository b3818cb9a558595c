#include "cardbox/cardstore.h"

#include "cardbox/duplicates.h"
#include "cardbox/sameperson.h"
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcardexchange.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Extension = QStringLiteral(".obn");
const QString KeptSuffix = QStringLiteral(".contact");
const QString PictureSuffixes[] = {QStringLiteral(".scan.png"), QStringLiteral(".scan.jpg")};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 mtimeNsOf(const QByteArray& path, qint64* size = nullptr)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return -1;
    if (size)
        *size = info.st_size;
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Calls take(name, length) for every name in the folder (none when it cannot be read).
template <typename Take> void forEachName(const QString& cardDir, Take take)
{
    DIR* dir = ::opendir(QFile::encodeName(cardDir).constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir))
        take(entry->d_name, std::strlen(entry->d_name));
    ::closedir(dir);
}

// A file into the desktop's trash (freedesktop.org trash: $XDG_DATA_HOME/Trash, or the
// .Trash-UID of the card's own disk). Qt 6.4 takes the working folder for the home trash when the
// data home (~/.local/share) does not exist yet and puts the card into ./files there, out of
// everyone's sight: the data home is made first. Empty when moved, else why not.
QString moveToTrash(const QString& path, QString* trashedAs = nullptr)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome))
        return QStringLiteral("无法建立数据文件夹“%1”").arg(QDir::toNativeSeparators(dataHome));
    QFile file(path);
    if (!file.moveToTrash())
        return file.errorString();
    if (trashedAs)
        *trashedAs = file.fileName(); // where the trash keeps it now
    return {};
}

// A file of the freedesktop.org trash ("…/Trash/files/NAME") back where it was, its record
// ("…/Trash/info/NAME.trashinfo") gone. Empty when done, else why not.
QString backFromTrash(const QString& trashed, const QString& original)
{
    if (QFileInfo::exists(original) || QFileInfo(original).isSymLink())
        return QStringLiteral("“%1”已有别的文件").arg(QDir::toNativeSeparators(original));
    if (::rename(QFile::encodeName(trashed).constData(), QFile::encodeName(original).constData()) != 0)
        return SystemErrorText(errno);
    const QFileInfo inTrash(trashed);
    QFile::remove(
        inTrash.dir().absoluteFilePath(QStringLiteral("../info/") + inTrash.fileName() + QStringLiteral(".trashinfo")));
    return {};
}

// Dates the file, so that a later card of the same person can be told newer or older.
void dateFile(const QString& path, const QDateTime& when)
{
    if (!when.isValid())
        return;
    const qint64 seconds = when.toSecsSinceEpoch();
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// The name the companions of a card file go by: the card's own file name, or, where a suffix would
// make it longer than a file name may be, its start and a digest of the whole.
QString companionBase(const QString& file)
{
    constexpr qsizetype NameMaxBytes = 255;
    if (QFile::encodeName(file + PictureSuffixes[0]).size() <= NameMaxBytes)
        return file;
    const QByteArray digest = QCryptographicHash::hash(file.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    QString start = file.left(60);
    if (!start.isEmpty() && start.back().isHighSurrogate())
        start.chop(1);
    return start + u'~' + QString::fromLatin1(digest) + Extension;
}

QString pictureSuffix(const QByteArray& picture)
{
    return picture.startsWith("\x89PNG") ? PictureSuffixes[0] : PictureSuffixes[1];
}

QByteArray cardFileBytes(const IncomingCard& card)
{
    return JoinLines(card.cardFile.isEmpty() ? CardFileLines(card.card) : card.cardFile);
}

// What the card file cannot hold as the source gave it (a number with ";ext=", cut at its ';')
// is still the source's value while the card holds what the card file made of it: the source's
// value goes out then, not the cut one.
void RestoreWhatTheFileCut(TmsVCard& card, const QByteArray& source)
{
    const QList<VCard::Contact> contacts = VCard::ReadContacts(source);
    if (contacts.isEmpty())
        return;
    TmsVCard given = contacts.first().card;
    TmsVCard held = CardOfCardFile(CardFileLines(given));
    for (const CardFieldSpec& spec : CardFieldRegistry()) {
        if (spec.text == nullptr)
            continue;
        QByteArray& mine = *spec.text(card);
        if (mine == *spec.text(held) && mine != *spec.text(given))
            mine = *spec.text(given);
    }
}

// The card's own name, as a file is named after it.
QString nameOfCard(const IncomingCard& card)
{
    if (card.name)
        return *card.name;
    QByteArray name = card.card.Identification.FormattedName.trimmed();
    if (name.isEmpty())
        name = card.card.Identification.Name.FamilyName + card.card.Identification.Name.GivenName;
    return Gbk::toUnicode(name);
}

// The time a card is dated by: its message's date, a scan's moment. A card without one (an
// import) is never newer than a stored card of the same person.
QDateTime datedBy(const CardOrigin& origin)
{
    if (origin.kind == CardOrigin::Kind::Mail)
        return origin.sent;
    if (origin.kind == CardOrigin::Kind::Scan)
        return origin.at;
    return {};
}

} // namespace

// Two programs store into one folder at once (the window and `velmora receive`, a receive and a
// sync): the choice of a name and the write are one step under an exclusive lock on the folder, so
// that no card replaces another person's. The lock is the kernel's (flock), gone with the process.
class CardStore::Lock {
public:
    explicit Lock(const QString& cardDir)
    {
        // Beside the folder, not in it: nothing in card/ but cards and what is kept of them.
        const QByteArray path = QFile::encodeName(QDir::cleanPath(cardDir) + QStringLiteral(".lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0)
            throw VelmoraError::cannotCreate(QFile::decodeName(path), SystemErrorText(errno));
    }
    ~Lock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int m_fd = -1;
};

// What storing needs to know of the stored cards, so that a card is compared with its namesakes
// without reading every one of them again: thousands of cards of one name stay fast. Made from the
// folder once and kept while the folder's time says that nobody else changed it; an entry is
// checked against its file's size and time before it decides anything.
struct CardStore::Names {
    struct Card {
        qint64 size = 0;
        qint64 mtimeNs = 0;
        QByteArray bytes;
        QByteArrayList emails;
    };

    // Under the folder's lock before a store: while the folder's time is the one last seen, nobody
    // else added, removed or replaced a card (every writer renames into the folder).
    void refresh(const QString& cardDir)
    {
        const qint64 now = mtimeNsOf(QFile::encodeName(cardDir));
        if (now >= 0 && now == folderTime)
            return;
        cards.clear();
        names.clear();
        forEachName(cardDir, [this](const char* name, size_t length) {
            if (length > 4 && std::strcmp(name + length - 4, ".obn") == 0)
                names.insert(QFile::decodeName(name));
        });
        folderTime = now;
    }
    const Card* find(const QString& cardDir, const QString& name)
    {
        if (!names.count(name))
            return nullptr;
        auto it = cards.find(name);
        if (it == cards.end()) {
            const QString path = cardDir + name;
            Card card;
            card.mtimeNs = mtimeNsOf(QFile::encodeName(path), &card.size);
            card.bytes = readAll(path);
            try {
                card.emails = SamePersonRule::AddressesOf(CardOfCardFile(SplitLines(card.bytes)));
            } catch (const VelmoraError&) {
                // a damaged stored file is nobody's: it stays, a card goes beside it
            }
            it = cards.emplace(name, std::move(card)).first;
        }
        return &it->second;
    }
    void written(const QString& cardDir, const QString& name)
    {
        names.insert(name);
        cards.erase(name);
        folderTime = mtimeNsOf(QFile::encodeName(cardDir));
    }
    void removed(const QString& name)
    {
        names.erase(name);
        cards.erase(name);
        folderTime = -1;
    }
    void lookAgain(const QString& cardDir)
    {
        folderTime = -1;
        refresh(cardDir);
    }

    qint64 folderTime = -1;
    std::set<QString> names;
    std::map<QString, Card> cards;
};

CardStore::CardStore(const QString& cardDir, Keeps keeps)
    : m_cardDir(cardDir), m_keptDir(KeptDirFor(cardDir)), m_keeps(keeps), m_names(std::make_unique<Names>())
{
    if (keeps == Keeps::Everything)
        m_index = std::make_unique<CollectionIndex>(cardDir);
    removeLeftovers();
}

CardStore::~CardStore() = default;

QStringList CardStore::CompanionsOf(const QString& file)
{
    const QString base = companionBase(file);
    return {base + KeptSuffix, base + PictureSuffixes[0], base + PictureSuffixes[1]};
}

bool CardStore::InCollection(const QString& path)
{
    return QDir(QFileInfo(path).absolutePath()) == QDir(CardList::CardDirectory());
}

void CardStore::SaveCard(const TmsVCard& card, const QString& path, const CardOrigin& origin, const QByteArray& vcard)
{
    if (!InCollection(path)) {
        SaveCardFile(card, path);
        return;
    }
    const QFileInfo file(path);
    IncomingCard incoming;
    incoming.card = card;
    incoming.vcard = vcard;
    incoming.origin = origin;
    CardStore(CardList::CardDirectory()).replace(file.fileName(), incoming);
}

QByteArray CardStore::KeptVCardOf(const QString& path)
{
    const QFileInfo file(path);
    if (!file.exists() || !InCollection(path))
        return {};
    // Read as it lies: no store (and no index) is opened for a look.
    const QByteArray bytes = readAll(KeptDirFor(CardList::CardDirectory()) + CompanionsOf(file.fileName()).first());
    if (bytes.isEmpty())
        return {};
    try {
        return KeptContact::FromBytes(bytes).vcard;
    } catch (const VelmoraError&) {
        return {}; // a damaged kept file: the card goes out with its own fields
    }
}

QString CardStore::KeptDirFor(const QString& cardDir)
{
    return QDir::cleanPath(cardDir) + QStringLiteral(".kept/");
}

// Temporary files of the whole-file writer (".~" and eight letters or digits) that a killed run
// left behind. Every writer of the folder holds its lock while its temporary file exists, so under
// the lock any such file is a leftover.
void CardStore::removeLeftovers()
{
    static const QRegularExpression leftover(QStringLiteral("^\\.~[a-z0-9]{8}$"));
    QStringList candidates;
    for (const QString& dir : {m_cardDir, m_keptDir})
        if (dir == m_cardDir || m_keeps == Keeps::Everything)
            forEachName(dir, [&](const char* name, size_t length) {
                if (length == 10 && name[0] == '.' && name[1] == '~')
                    candidates.append(dir + QFile::decodeName(name));
            });
    if (candidates.isEmpty())
        return;
    const Lock lock(m_cardDir);
    for (const QString& path : candidates) {
        const QFileInfo file(path);
        if (file.isFile() && !file.isSymLink() && leftover.match(file.fileName()).hasMatch())
            QFile::remove(path);
    }
}

namespace {

// What was kept beside a card file that could not be written after all.
void RemoveCompanions(const QString& keptDir, const QString& file)
{
    for (const QString& companion : CardStore::CompanionsOf(file))
        QFile::remove(keptDir + companion);
}

} // namespace

CardList::Stored CardStore::store(const IncomingCard& card, Names& names)
{
    const QByteArray bytes = cardFileBytes(card);
    const QByteArrayList mine = SamePersonRule::AddressesOf(card.card, card.origin.from);
    const QDateTime dated = datedBy(card.origin);
    const QString stem = CardList::FileStem(nameOfCard(card));
    names.refresh(m_cardDir);
    const auto write = [&](const QString& name, CardList::StoreResult result) -> CardList::Stored {
        const QString path = m_cardDir + name;
        std::optional<KeptContact> earlier;
        if (result == CardList::StoreResult::Updated)
            earlier = kept(name);
        // The source first, the card file last: a run killed between them leaves a kept file the next
        // card of that name writes over, not a card without its source that no later store restores.
        writeKept(name, card, earlier ? &*earlier : nullptr);
        try {
            WriteFileWhole(path, bytes, WriteOptions::unsynced());
        } catch (const VelmoraError&) {
            if (!earlier)
                RemoveCompanions(m_keptDir, name);
            throw;
        }
        dateFile(path, dated);
        names.written(m_cardDir, name);
        return {path, result};
    };
    for (int n = 0;; ++n) {
        const QString name = CardList::CandidateName(stem, n);
        const Names::Card* stored = names.find(m_cardDir, name);
        if (!stored) {
            // The folder's time may tick coarser than writes: a name is looked at on the disk once
            // more before a new card takes it.
            if (QFileInfo::exists(m_cardDir + name)) {
                names.lookAgain(m_cardDir);
                --n;
                continue;
            }
            return write(name, CardList::StoreResult::New);
        }
        if (stored->bytes == bytes)
            return {m_cardDir + name, CardList::StoreResult::Unchanged};
        switch (SamePersonRule::Decide(mine, dated, stored->emails, stored->mtimeNs)) {
        case SamePersonRule::Decision::Beside:
            continue;
        case SamePersonRule::Decision::KeepStored:
            return {m_cardDir + name, CardList::StoreResult::Older};
        case SamePersonRule::Decision::Replace:
            break;
        }
        // Before a card is replaced, its file is looked at once more: one changed in place (the
        // folder's time does not tell) is read again and judged anew.
        qint64 size = 0;
        if (mtimeNsOf(QFile::encodeName(m_cardDir + name), &size) != stored->mtimeNs || size != stored->size) {
            names.lookAgain(m_cardDir);
            --n;
            continue;
        }
        return write(name, CardList::StoreResult::Updated);
    }
}

void CardStore::writeKept(const QString& file, const IncomingCard& card, const KeptContact* earlier)
{
    if (m_keeps == Keeps::CardsOnly)
        return;
    // A card made or edited here with nothing kept yet has nothing to keep: its file says it all.
    if (card.origin.kind == CardOrigin::Kind::Edit && (!earlier || earlier->isEmpty()) && card.vcard.isEmpty() &&
        card.picture.isEmpty())
        return;
    KeptContact kept = earlier ? *earlier : KeptContact();
    if (!card.vcard.isEmpty())
        kept.vcard = card.vcard;
    CardOrigin origin = card.origin;
    if (!origin.at.isValid())
        origin.at = QDateTime::currentDateTimeUtc();
    origin.updated = earlier != nullptr && origin.kind == CardOrigin::Kind::Mail;
    kept.origins.append(origin);
    if (!QDir().mkpath(m_keptDir))
        throw VelmoraError::cannotCreate(m_keptDir, SystemErrorText(errno));
    if (!card.picture.isEmpty()) {
        const QString suffix = pictureSuffix(card.picture);
        for (const QString& other : PictureSuffixes)
            if (other != suffix)
                QFile::remove(m_keptDir + companionBase(file) + other);
        WriteFileWhole(m_keptDir + companionBase(file) + suffix, card.picture);
    }
    WriteFileWhole(m_keptDir + companionBase(file) + KeptSuffix, kept.toBytes(), WriteOptions::unsynced());
    m_justKept.insert(file, std::move(kept)); // the row is made from it, not from the file again
}

void CardStore::noteRows(const std::vector<std::pair<QString, const IncomingCard*>>& written)
{
    if (!m_index) {
        m_justKept.clear();
        return;
    }
    std::vector<CollectionRow> rows;
    rows.reserve(written.size());
    for (const auto& [file, card] : written) {
        qint64 size = 0;
        const qint64 mtimeNs = mtimeNsOf(QFile::encodeName(m_cardDir + file), &size);
        CollectionRow row = RowOfCard(card->card, file);
        row.size = size;
        row.mtimeNs = mtimeNs;
        const KeptContact what = m_justKept.contains(file) ? m_justKept.take(file) : kept(file);
        row.facts = FactsOf(what);
        row.setGroups(VCard::CategoriesOf(what.vcard));
        rows.push_back(std::move(row));
    }
    std::vector<const CollectionRow*> pointers;
    for (const CollectionRow& row : rows)
        pointers.push_back(&row);
    m_index->update(pointers, {}, true);
    for (CollectionRow& row : rows)
        m_noted.push_back(std::move(row));
    m_justKept.clear();
}

CardList::Stored CardStore::add(const IncomingCard& card)
{
    std::vector<Outcome> outcome = addAll({card});
    if (!outcome.front().stored)
        throw VelmoraError(outcome.front().failure);
    return *outcome.front().stored;
}

std::vector<CardStore::Outcome> CardStore::addAll(const std::vector<IncomingCard>& cards)
{
    std::vector<Outcome> outcomes;
    std::vector<std::pair<QString, const IncomingCard*>> written;
    {
        const Lock lock(m_cardDir);
        for (const IncomingCard& card : cards) {
            Outcome outcome;
            try {
                outcome.stored = store(card, *m_names);
                if (outcome.stored->result == CardList::StoreResult::New ||
                    outcome.stored->result == CardList::StoreResult::Updated)
                    written.emplace_back(QFileInfo(outcome.stored->path).fileName(), &card);
            } catch (const VelmoraError& e) {
                outcome.failure = e.text();
            }
            outcomes.push_back(std::move(outcome));
        }
    }
    noteRows(written);
    return outcomes;
}

QString CardStore::addBeside(const IncomingCard& card, const QString& suffix)
{
    const PutOutcome outcome = putAll({{QString(), card}}, suffix).front();
    if (!outcome.failure.isEmpty())
        throw VelmoraError(outcome.failure);
    return outcome.file;
}

void CardStore::replace(const QString& file, const IncomingCard& card)
{
    const PutOutcome outcome = putAll({{file, card}}).front();
    if (!outcome.failure.isEmpty())
        throw VelmoraError(outcome.failure);
}

std::vector<CardStore::PutOutcome> CardStore::putAll(const std::vector<Put>& puts, const QString& suffix)
{
    std::vector<PutOutcome> outcomes(puts.size());
    std::vector<std::pair<QString, const IncomingCard*>> written;
    {
        const Lock lock(m_cardDir);
        std::vector<size_t> all(puts.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        placeAll(puts, all, suffix, outcomes, written);
    }
    noteRows(written);
    return outcomes;
}

// A name for a new card: its own, else " (2)", " (3)"... past every file of the folder and every
// name this batch took. The folder's names were looked at as the batch began (its own temporary
// files change the folder's time while it is written).
QString CardStore::freeName(const QString& stem, const std::set<QString>& taken)
{
    for (int n = 0;; ++n) {
        const QString name = CardList::CandidateName(stem, n);
        if (!taken.count(name) && !m_names->names.count(name) && !QFileInfo::exists(m_cardDir + name))
            return name;
    }
}

// Under the lock: what is kept first, each card last (a run killed between the two leaves the old
// card with its source, never a new card without it), the cards in one batch.
void CardStore::placeAll(const std::vector<Put>& puts, const std::vector<size_t>& which, const QString& suffix,
                         std::vector<PutOutcome>& outcomes,
                         std::vector<std::pair<QString, const IncomingCard*>>& written)
{
    WholeFileBatch batch;
    std::vector<size_t> batched; // the put of each file of the batch
    std::set<QString> taken;
    WriteOptions fresh = WriteOptions::unsynced(); // a new card: written again from its source
    fresh.keepExisting = true;
    m_names->refresh(m_cardDir);
    for (const size_t i : which) {
        const Put& put = puts[i];
        const bool isNew = put.file.isEmpty();
        QString file = put.file;
        try {
            if (isNew) {
                file = freeName(CardList::FileStem(nameOfCard(put.card) + suffix), taken);
                taken.insert(file);
                writeKept(file, put.card, nullptr);
            } else if (file.contains(u'/') || file.startsWith(u'.') || !file.endsWith(Extension)) {
                throw VelmoraError(QStringLiteral("“%1”不是名片夹里的名片文件名").arg(file));
            } else {
                const KeptContact earlier = kept(file);
                writeKept(file, put.card, &earlier);
            }
            batch.add(m_cardDir + file, cardFileBytes(put.card), isNew ? fresh : WriteOptions());
            outcomes[i].file = file;
            batched.push_back(i);
        } catch (const VelmoraError& e) {
            outcomes[i].failure = e.text();
            if (isNew && !file.isEmpty())
                RemoveCompanions(m_keptDir, file);
        }
    }
    const std::vector<WholeFileBatch::Result> results = batch.commit();
    std::vector<size_t> again; // a new card's name somebody took meanwhile without the folder's lock
    for (size_t j = 0; j < results.size(); ++j) {
        const size_t i = batched[j];
        PutOutcome& outcome = outcomes[i];
        if (results[j].written) {
            m_names->written(m_cardDir, outcome.file);
            written.emplace_back(outcome.file, &puts[i].card);
            continue;
        }
        m_justKept.remove(outcome.file);
        if (puts[i].file.isEmpty())
            RemoveCompanions(m_keptDir, outcome.file);
        outcome.failure = results[j].failure;
        outcome.file.clear();
        if (outcome.failure.isEmpty())
            again.push_back(i);
    }
    if (!again.empty()) {
        m_names->lookAgain(m_cardDir);
        placeAll(puts, again, suffix, outcomes, written);
    }
}

KeptContact CardStore::kept(const QString& file) const
{
    const QString path = m_keptDir + companionBase(file) + KeptSuffix;
    const QByteArray bytes = readAll(path);
    if (bytes.isEmpty())
        return {};
    try {
        return KeptContact::FromBytes(bytes);
    } catch (const VelmoraError& e) {
        throw VelmoraError(
            QStringLiteral("“%1”里保存的联系人资料已损坏：%2").arg(QDir::toNativeSeparators(path), e.text()));
    }
}

ReceiveFacts CardStore::factsOf(const QString& file) const
{
    try {
        return FactsOf(kept(file));
    } catch (const VelmoraError&) {
        return {};
    }
}

void CardStore::fillFromKept(CollectionRow& row) const
{
    try {
        const KeptContact what = kept(row.file);
        if (what.isEmpty())
            return;
        row.facts = FactsOf(what);
        row.setGroups(VCard::CategoriesOf(what.vcard));
    } catch (const VelmoraError&) {
        // a damaged kept file: the card is shown from its own file all the same
    }
}

QString CardStore::pictureOf(const QString& file) const
{
    for (const QString& suffix : PictureSuffixes)
        if (QFileInfo::exists(m_keptDir + companionBase(file) + suffix))
            return m_keptDir + companionBase(file) + suffix;
    return {};
}

QByteArray CardStore::vcardOf(const QString& file, VCard::WriteOptions options, bool versionAsItCame) const
{
    TmsVCard card = ReadCardFile(m_cardDir + file);
    const KeptContact kept = this->kept(file);
    if (!kept.vcard.isEmpty())
        RestoreWhatTheFileCut(card, kept.vcard);
    options.source = kept.vcard;
    if (versionAsItCame && !kept.vcard.isEmpty())
        options.version = VCard::VersionOf(kept.vcard);
    if (options.uid.isEmpty() && !kept.vcard.isEmpty())
        options.uid = VCard::UidOf(kept.vcard);
    return VCard::Write(card, options);
}

QStringList CardStore::trash(const QStringList& files)
{
    QStringList failures;
    QStringList removed;
    {
        const Lock lock(m_cardDir);
        m_trashed.clear();
        for (const QString& file : files) {
            QString trashedAs;
            const QString why = moveToTrash(m_cardDir + file, &trashedAs);
            if (!why.isEmpty()) {
                failures.append(QStringLiteral("%1：无法移到回收站（%2）").arg(file, why));
                continue;
            }
            m_trashed.push_back({m_cardDir + file, trashedAs});
            removed.append(file);
            m_names->removed(file);
            for (const QString& companion : CompanionsOf(file)) {
                if (!QFileInfo::exists(m_keptDir + companion))
                    continue;
                if (const QString fail = moveToTrash(m_keptDir + companion, &trashedAs); !fail.isEmpty())
                    failures.append(QStringLiteral("%1：无法移到回收站（%2）").arg(companion, fail));
                else
                    m_trashed.push_back({m_keptDir + companion, trashedAs});
            }
        }
    }
    if (m_index)
        m_index->update({}, removed);
    return failures;
}

QStringList CardStore::restoreTrashed()
{
    QStringList failures;
    {
        const Lock lock(m_cardDir);
        for (const auto& [original, trashed] : std::exchange(m_trashed, {})) {
            if (const QString why = backFromTrash(trashed, original); !why.isEmpty()) {
                failures.append(QStringLiteral("%1：无法从回收站取回（%2）").arg(QFileInfo(original).fileName(), why));
                continue;
            }
        }
        m_names->folderTime = -1;
    }
    return failures;
}

void CardStore::merge(const QList<QStringList>& groups)
{
    m_mergeUndo.clear();
    for (const QStringList& files : groups)
        mergeOne(files);
}

void CardStore::mergeOne(const QStringList& files)
{
    if (files.size() < 2)
        throw VelmoraError(QStringLiteral("合并需要至少两张名片"));
    const QString& into = files.first();
    MergeUndo undo{into, readAll(m_cardDir + into), readAll(m_keptDir + CompanionsOf(into).first()), {}};
    TmsVCard merged = ReadCardFile(m_cardDir + into);
    KeptContact kept = this->kept(into);
    QByteArrayList extra;
    for (qsizetype i = 1; i < files.size(); ++i) {
        const KeptContact other = this->kept(files[i]);
        merged = Duplicates::MergeCards(merged, ReadCardFile(m_cardDir + files[i]), extra);
        extra += VCard::KeptLines(other.vcard, "m" + QByteArray::number(i));
        kept.origins += other.origins;
    }
    // The merged card's own properties first, so that they are the ones its fields are read from;
    // what they do not hold after them.
    VCard::WriteOptions whole;
    whole.source = kept.vcard;
    whole.version = VCard::VersionOf(kept.vcard);
    kept.vcard = VCard::WithLines(VCard::Write(merged, whole), extra);
    // A value that finds a free field of the card as the kept vCard is read (a second e-mail) goes
    // there, so that the card and what is kept beside it tell the same.
    QByteArrayList unused;
    merged = Duplicates::MergeCards(merged, VCard::ReadContacts(kept.vcard).first().card, unused);
    CardOrigin merging;
    merging.kind = CardOrigin::Kind::Edit;
    merging.at = QDateTime::currentDateTimeUtc();
    kept.origins.append(merging);
    {
        const Lock lock(m_cardDir);
        if (!QDir().mkpath(m_keptDir))
            throw VelmoraError::cannotCreate(m_keptDir, SystemErrorText(errno));
        WriteFileWhole(m_keptDir + CompanionsOf(into).first(), kept.toBytes());
        WriteFileWhole(m_cardDir + into, JoinLines(CardFileLines(merged)));
        m_names->written(m_cardDir, into);
    }
    IncomingCard row;
    row.card = merged;
    noteRows({{into, &row}});
    const QStringList failures = trash(files.mid(1));
    undo.trashed = std::exchange(m_trashed, {});
    m_mergeUndo.push_back(std::move(undo));
    if (!failures.isEmpty())
        throw VelmoraError(failures.join(u'\n'));
}

QStringList CardStore::undoMerge()
{
    QStringList failures;
    std::vector<MergeUndo> undos = std::exchange(m_mergeUndo, {});
    for (auto it = undos.rbegin(); it != undos.rend(); ++it) {
        m_trashed = std::move(it->trashed);
        failures += restoreTrashed();
        const Lock lock(m_cardDir);
        WriteFileWhole(m_cardDir + it->file, it->card);
        const QString keptPath = m_keptDir + CompanionsOf(it->file).first();
        if (it->kept.isEmpty())
            QFile::remove(keptPath);
        else
            WriteFileWhole(keptPath, it->kept);
        m_names->written(m_cardDir, it->file);
    }
    return failures;
}

void CardStore::setCategories(const QString& file, const QStringList& categories)
{
    const Lock lock(m_cardDir);
    if (!QFileInfo::exists(m_cardDir + file))
        throw VelmoraError(QStringLiteral("名片夹里没有“%1”").arg(file));
    KeptContact kept = this->kept(file);
    kept.vcard = VCard::WithCategories(kept.vcard, categories);
    if (!QDir().mkpath(m_keptDir))
        throw VelmoraError::cannotCreate(m_keptDir, SystemErrorText(errno));
    WriteFileWhole(m_keptDir + CompanionsOf(file).first(), kept.toBytes());
}

void CardStore::setKeptVCard(const QString& file, const QByteArray& vcard)
{
    const Lock lock(m_cardDir);
    if (!QFileInfo::exists(m_cardDir + file))
        throw VelmoraError(QStringLiteral("名片夹里没有“%1”").arg(file));
    // Read back before it is written: what goes out later must still be a vCard.
    VCard::ReadContacts(vcard);
    KeptContact kept = this->kept(file);
    kept.vcard = vcard;
    if (!QDir().mkpath(m_keptDir))
        throw VelmoraError::cannotCreate(m_keptDir, SystemErrorText(errno));
    WriteFileWhole(m_keptDir + CompanionsOf(file).first(), kept.toBytes());
}

std::vector<CollectionRow> CardStore::takeNoted()
{
    return std::exchange(m_noted, {});
}

ReceiveFacts FactsOf(const KeptContact& kept)
{
    ReceiveFacts facts;
    if (const CardOrigin* mail = kept.lastMail()) {
        facts.from = mail->from;
        facts.received = mail->at;
        facts.messageId = mail->messageId;
        facts.updated = mail->updated;
    }
    return facts;
}
