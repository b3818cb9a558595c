#include "cardbox/cardlist.h"

#include "cardbox/collectionindex.h"
#include "cardfile/base64.h"
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcard.h"
#include "cardrecord/vcardexchange.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CardList {
namespace {

constexpr qsizetype NameMaxBytes = 255; // NAME_MAX of the usual Linux file systems
const QString Extension = QStringLiteral(".obn");

bool unfitForFileName(QChar c)
{
    // Path separators of both systems, the drive colon, and control characters.
    return c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// Cuts the name so that it fits in budget bytes of the file-name encoding, never inside a
// character.
QString cutToFit(const QString& name, qsizetype budget)
{
    if (QFile::encodeName(name).size() <= budget)
        return name;
    QString result;
    qsizetype used = 0;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype len = (name.at(i).isHighSurrogate() && i + 1 < name.size()) ? 2 : 1;
        const QString ch = name.mid(i, len);
        const qsizetype bytes = QFile::encodeName(ch).size();
        if (used + bytes > budget)
            break;
        result += ch;
        used += bytes;
        i += len;
    }
    return result;
}

// The subject as a file name without extension: characters a file name cannot hold become "_".
// Empty when it gives no usable name (empty, ".", "..").
QString fileStem(QByteArrayView subjectGbk)
{
    QString name = Gbk::toUnicode(subjectGbk.toByteArray());
    for (QChar& c : name)
        if (unfitForFileName(c))
            c = u'_';
    if (name == u"." || name == u"..")
        return {};
    // A leading "." would hide the card from the file manager and from `ls`.
    for (qsizetype i = 0; i < name.size() && name.at(i) == u'.'; ++i)
        name[i] = u'_';
    name = cutToFit(name, NameMaxBytes - QFile::encodeName(Extension).size());
    return name;
}

// The n-th name a card may take: "NAME.obn", "NAME (2).obn", "NAME (3).obn" ...; a nameless card
// takes "Orbine0.obn", "Orbine1.obn" ... . Every one fits in a file name.
QString candidateName(const QString& stem, int n)
{
    if (stem.isEmpty())
        return QStringLiteral("Orbine%1").arg(n) + Extension;
    if (n == 0)
        return stem + Extension;
    const QString suffix = QStringLiteral(" (%1)").arg(n + 1) + Extension;
    return cutToFit(stem, NameMaxBytes - QFile::encodeName(suffix).size()) + suffix;
}

// A line with the tags of an HTML wrapper (<pre>, </pre>, <br>) and the blanks around it removed.
QByteArray withoutTags(const QByteArray& line)
{
    QByteArray text = line;
    for (qsizetype open = text.indexOf('<'); open >= 0; open = text.indexOf('<')) {
        const qsizetype close = text.indexOf('>', open);
        if (close < 0)
            break;
        text.remove(open, close - open + 1);
    }
    return text.trimmed();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArrayList emailsOf(const TmsVCard& card)
{
    QByteArrayList emails;
    for (const QByteArray& address : {card.TelecomInfo.Email1.Address, card.TelecomInfo.Email2.Address})
        if (!address.trimmed().isEmpty())
            emails.append(address.trimmed().toLower());
    return emails;
}

// The bare address of a From value: what stands in angle brackets, or the whole value.
QByteArray senderAddress(const QByteArray& from)
{
    const qsizetype open = from.lastIndexOf('<');
    const qsizetype close = from.lastIndexOf('>');
    const QByteArray address = open >= 0 && close > open ? from.mid(open + 1, close - open - 1) : from;
    return address.trimmed().toLower();
}

// Writes the card whole and dates the file by the message, so that a later receive can tell a
// newer card of the same person from an older one. Unlike the user's own card files this skips
// the flush to disk: every receive can write the stored cards again from the mailbox.
void writeCard(const QString& path, const QByteArray& bytes, const QDateTime& sent)
{
    WriteFileWhole(path, bytes, WriteOptions::unsynced());
    if (sent.isValid()) {
        const qint64 seconds = sent.toSecsSinceEpoch();
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    }
}

// Two receives at once (the window and `velmora receive`, or IMAP and POP3) store into one folder:
// the choice of a name and the write are one step under an exclusive lock on the folder, so that
// no card replaces another person's. The lock is the kernel's (flock), gone with the process.
class FolderLock {
public:
    explicit FolderLock(const QString& cardDir)
    {
        // Beside the folder, not in it: nothing in card/ but cards.
        const QByteArray path = QFile::encodeName(QDir::cleanPath(cardDir) + QStringLiteral(".lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0)
            throw VelmoraError::cannotCreate(QFile::decodeName(path), SystemErrorText(errno));
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd = -1;
};

// What storing needs to know of each stored card, so that a card is compared with its namesakes
// without reading every one of them again: thousands of cards of one name stay fast. The index
// is made from the folder once and kept while the folder's time says that nobody else changed it;
// an entry is checked against its file's size and time before it decides anything.
struct StoredCard {
    qint64 size = 0;
    qint64 mtimeNs = 0;
    QByteArray bytes;
    QByteArrayList emails;
};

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

class FolderIndex {
public:
    // Called under the folder's lock before a store: while the folder's time is the one the
    // index last saw, nobody else added, removed or replaced a card (every writer renames into
    // the folder), and what the index knows needs no look at the disk.
    void refresh(const QString& cardDir)
    {
        const qint64 now = mtimeNsOf(QFile::encodeName(cardDir));
        if (now >= 0 && now == m_folderTime)
            return;
        m_cards.clear();
        m_names.clear();
        forEachName(cardDir, [this](const char* name, size_t length) {
            if (length > 4 && std::strcmp(name + length - 4, ".obn") == 0)
                m_names.insert(QFile::decodeName(name));
        });
        m_folderTime = now;
    }
    // The stored card of that name, or nothing when there is none.
    const StoredCard* find(const QString& cardDir, const QString& name)
    {
        if (!m_names.count(name))
            return nullptr;
        auto it = m_cards.find(name);
        if (it == m_cards.end()) {
            const QString path = cardDir + name;
            StoredCard card;
            card.mtimeNs = mtimeNsOf(QFile::encodeName(path), &card.size);
            card.bytes = readAll(path);
            try {
                card.emails = emailsOf(CardOfCardFile(SplitLines(card.bytes)));
            } catch (const VelmoraError&) {
                // a damaged stored file is nobody's: it stays, a card goes beside it
            }
            it = m_cards.emplace(name, std::move(card)).first;
        }
        return &it->second;
    }
    // After a write of ours: the name is there, its card is read again when asked, and the folder's
    // new time is the one the index knows.
    void written(const QString& cardDir, const QString& name)
    {
        m_names.insert(name);
        m_cards.erase(name);
        m_folderTime = mtimeNsOf(QFile::encodeName(cardDir));
    }

    void forgetFolder() { m_folderTime = -1; }

private:
    qint64 m_folderTime = -1;
    std::set<QString> m_names;
    std::map<QString, StoredCard> m_cards;
};

FolderIndex& indexOf(const QString& cardDir)
{
    static std::map<QString, FolderIndex> indexes;
    return indexes[cardDir];
}

// Temporary files of the whole-file writer (".~" and eight letters or digits) that a killed run
// left behind; only those, and only when older than any write in progress could be.
void removeLeftovers(const QString& cardDir)
{
    static std::set<QString> cleaned;
    if (!cleaned.insert(cardDir).second)
        return;
    static const QRegularExpression leftover(QStringLiteral("^\\.~[a-z0-9]{8}$"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-60);
    // Only the names are looked at first: a folder of a hundred thousand cards has few leftovers.
    QStringList candidates;
    forEachName(cardDir, [&candidates](const char* name, size_t length) {
        if (length == 10 && name[0] == '.' && name[1] == '~')
            candidates.append(QFile::decodeName(name));
    });
    for (const QString& name : candidates) {
        const QFileInfo file(cardDir + name);
        if (file.isFile() && leftover.match(name).hasMatch() && file.lastModified() < before)
            QFile::remove(file.absoluteFilePath());
    }
}

// The stored card's row with what its receive knows, into the index (and to noted).
void noteStored(CollectionIndex& index, const QString& cardDir, const Stored& stored, const RetrievedMessage& message,
                std::vector<CollectionRow>* noted)
{
    const QByteArray path = QFile::encodeName(stored.path);
    qint64 size = 0;
    const qint64 mtimeNs = mtimeNsOf(path, &size);
    CollectionRow row = RowOfFile(cardDir, QFileInfo(stored.path).fileName(), size, mtimeNs);
    row.facts.from = Gbk::toUnicode(message.from).trimmed();
    row.facts.received = QDateTime::currentDateTimeUtc();
    row.facts.messageId = Gbk::toUnicode(message.messageId).trimmed();
    row.facts.updated = stored.result == StoreResult::Updated;
    index.update({&row}, {}, true);
    if (noted)
        noted->push_back(std::move(row));
}

} // namespace

namespace {

// Where the zone of a date begins: its "+", or else a "-" after a blank with four digits (a zone
// west of Greenwich, such as "-0500"); -1 when there is neither.
qsizetype zoneSign(const QByteArray& date)
{
    const qsizetype plus = date.indexOf('+');
    if (plus >= 0)
        return plus;
    for (qsizetype i = 1; i + 4 < date.size(); ++i) {
        if (date.at(i) != '-' || quint8(date.at(i - 1)) > ' ')
            continue;
        const QByteArray digits = date.mid(i + 1, 4);
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return i;
    }
    return -1;
}

} // namespace

QByteArray FormatMailDate(const QByteArray& date)
{
    const qsizetype plus = zoneSign(date) + 1; // positions count from 1, 0 when absent
    const qsizetype comma = date.indexOf(',') + 1;
    const qsizetype count = plus - comma - 1;
    if (count < 1)
        return {};
    QByteArray result = date.mid(comma, count);
    qsizetype begin = 0;
    qsizetype end = result.size();
    while (begin < end && quint8(result.at(begin)) <= ' ')
        ++begin;
    while (end > begin && quint8(result.at(end - 1)) <= ' ')
        --end;
    result = result.mid(begin, end - begin);
    result.replace(' ', '-');
    return result;
}

QString FormatSize(qint64 bytes, const QLocale& locale)
{
    // Like the "%f" conversion: the locale's decimal separator, no thousands separators.
    QLocale plain(locale);
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(double(bytes) / 1000.0, 'f', 2) + QStringLiteral(" K");
}

QString FileNameForSubject(const QByteArray& subjectGbk)
{
    const QString stem = fileStem(subjectGbk);
    return stem.isEmpty() ? QString() : stem + Extension;
}

std::optional<QByteArrayList> CardFileOfBody(const QByteArrayList& bodyLines)
{
    const QByteArray marker(CardMarker);
    qsizetype at = 0;
    while (at < bodyLines.size() && withoutTags(bodyLines[at]) != marker)
        ++at;
    if (at == bodyLines.size())
        return std::nullopt;
    QByteArrayList cardFile{marker};
    QByteArray pending;
    // A relay that re-wraps long lines (RFC 5322 §2.1.1) continues one with CR LF and a blank;
    // Base64 holds no blanks, so a line that starts with one belongs to the line before.
    const auto takePending = [&]() -> std::optional<bool> {
        if (pending.isEmpty())
            return false;
        QByteArray once;
        QByteArray twice;
        try {
            once = Base64::Decode(pending);
            twice = Base64::Decode(once);
        } catch (const VelmoraError&) {
            return std::nullopt;
        }
        cardFile.append(once);
        pending.clear();
        return twice == "END:ORBINE";
    };
    for (qsizetype i = at + 1; i < bodyLines.size(); ++i) {
        const QByteArray line = withoutTags(bodyLines[i]);
        if (!bodyLines[i].isEmpty() && (bodyLines[i].front() == ' ' || bodyLines[i].front() == '\t')) {
            pending += line;
            continue;
        }
        const std::optional<bool> ended = takePending();
        if (!ended)
            return std::nullopt; // a line of the block that does not decode: a damaged card
        if (*ended)
            return cardFile;
        pending = line;
    }
    const std::optional<bool> ended = takePending();
    return ended && *ended ? std::optional<QByteArrayList>(cardFile) : std::nullopt;
}

QString CardDirectory()
{
    const QString dir = WritableDirectory() + QStringLiteral("card/");
    QDir().mkpath(dir);
    return dir;
}

QList<QByteArrayList> CardFilesOf(const RetrievedMessage& message)
{
    if (const std::optional<QByteArrayList> cardFile = CardFileOfBody(message.textLines())) {
        // Lines that decode and still give no field at all are a damaged card, not an empty one.
        if (CardOfCardFile(*cardFile) == TmsVCard())
            throw VelmoraError(NotACardText());
        return {*cardFile};
    }
    QList<QByteArrayList> cards;
    for (const QByteArray& vcard : message.vcards)
        for (const TmsVCard& card : VCard::Read(vcard))
            cards.append(CardFileLines(card));
    if (cards.isEmpty())
        throw VelmoraError(NotACardText());
    return cards;
}

Stored StoreCardMessage(const QString& cardDir, const RetrievedMessage& message)
{
    return StoreCardFile(cardDir, message, CardFilesOf(message).first());
}

Stored StoreCardFile(const QString& cardDir, const RetrievedMessage& message, const QByteArrayList& cardFile)
{
    const QByteArray bytes = JoinLines(cardFile);
    const TmsVCard card = CardOfCardFile(cardFile);
    QByteArrayList mine = emailsOf(card);
    mine.append(senderAddress(message.from));
    const QDateTime sent = QDateTime::fromString(QString::fromLatin1(message.date).simplified(), Qt::RFC2822Date);
    const QString stem = fileStem(message.subject);
    const FolderLock lock(cardDir);
    removeLeftovers(cardDir);
    FolderIndex& index = indexOf(cardDir);
    index.refresh(cardDir);
    const auto lookAgain = [&] {
        index.forgetFolder();
        index.refresh(cardDir);
    };
    const auto write = [&](const QString& path, const QString& name, StoreResult result) -> Stored {
        writeCard(path, bytes, sent);
        index.written(cardDir, name);
        return {path, result};
    };
    for (int n = 0;; ++n) {
        const QString name = candidateName(stem, n);
        const QString path = cardDir + name;
        const StoredCard* stored = index.find(cardDir, name);
        if (!stored) {
            // The folder's time may tick coarser than writes: a name is looked at on the disk once
            // more before a new card takes it.
            if (QFileInfo::exists(path)) {
                lookAgain();
                --n;
                continue;
            }
            return write(path, name, StoreResult::New);
        }
        if (stored->bytes == bytes)
            return {path, StoreResult::Unchanged};
        const bool samePerson = std::any_of(mine.begin(), mine.end(), [&](const QByteArray& email) {
            return !email.isEmpty() && stored->emails.contains(email);
        });
        if (!samePerson)
            continue; // a namesake: beside it, under the next number
        // A newer card of the same person replaces the older one; an older one leaves it alone.
        if (!sent.isValid() || sent.toMSecsSinceEpoch() <= stored->mtimeNs / 1000000)
            return {path, StoreResult::Older};
        // Before a card is replaced, its file is looked at once more: one changed in place (the
        // folder's time does not tell) is read again and judged anew.
        qint64 size = 0;
        if (mtimeNsOf(QFile::encodeName(path), &size) != stored->mtimeNs || size != stored->size) {
            lookAgain();
            --n;
            continue;
        }
        return write(path, name, StoreResult::Updated);
    }
}

QString NotACardText()
{
    return QStringLiteral("邮件中没有完整的名片（名片行缺失或已损坏）");
}

QList<CardOutcome> StoreCardsOf(const QString& cardDir, const RetrievedMessage& message, CollectionIndex* index,
                                std::vector<CollectionRow>* noted)
{
    // Only storing needs the cards read; the rows need only how many vCards there are.
    if (cardDir.isEmpty() && message.vcards.isEmpty())
        return {CardOutcome{}};
    QList<QByteArrayList> cards;
    QString failure;
    try {
        cards = CardFilesOf(message);
    } catch (const VelmoraError& e) {
        failure = e.text();
    }
    QList<CardOutcome> outcomes;
    for (qsizetype card = 0; card < qMax<qsizetype>(cards.size(), 1); ++card) {
        CardOutcome outcome{int(card), std::nullopt, failure};
        if (failure.isEmpty() && !cardDir.isEmpty()) {
            try {
                outcome.stored = StoreCardFile(cardDir, message, cards[card]);
                if (index && outcome.stored->result != StoreResult::Unchanged &&
                    outcome.stored->result != StoreResult::Older)
                    noteStored(*index, cardDir, *outcome.stored, message, noted);
            } catch (const VelmoraError& e) {
                outcome.failure = e.text();
            }
        }
        outcomes.append(outcome);
    }
    return outcomes;
}

} // namespace CardList
