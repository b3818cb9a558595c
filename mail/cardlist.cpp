#include "mail/cardlist.h"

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

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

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
    name = cutToFit(name, NameMaxBytes - QFile::encodeName(Extension).size());
    if (name == u"." || name == u"..")
        return {};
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

// Whether the card stored at path is the same person's: an e-mail address of the new card, or the
// address the message came from, is one of the stored card's addresses.
bool samePerson(const QString& path, const TmsVCard& card, const QByteArray& from)
{
    QByteArrayList stored;
    try {
        stored = emailsOf(CardOfCardFile(ReadLinesFromFile(path)));
    } catch (const VelmoraError&) {
        return false; // a damaged stored file is nobody's: it stays, the card goes beside it
    }
    QByteArrayList mine = emailsOf(card);
    mine.append(senderAddress(from));
    return std::any_of(mine.begin(), mine.end(),
                       [&](const QByteArray& email) { return !email.isEmpty() && stored.contains(email); });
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

} // namespace

QByteArray FormatMailDate(const QByteArray& date)
{
    const qsizetype plus = date.indexOf('+') + 1; // positions count from 1, 0 when absent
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
    if (const std::optional<QByteArrayList> cardFile = CardFileOfBody(message.textLines()))
        return {*cardFile};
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
    const QDateTime sent = QDateTime::fromString(QString::fromLatin1(message.date).simplified(), Qt::RFC2822Date);
    const QString stem = fileStem(message.subject);
    for (int n = 0;; ++n) {
        const QString path = cardDir + candidateName(stem, n);
        const QFileInfo existing(path);
        if (!existing.exists()) {
            writeCard(path, bytes, sent);
            return {path, StoreResult::New};
        }
        if (existing.size() == bytes.size() && readAll(path) == bytes)
            return {path, StoreResult::Unchanged};
        if (!samePerson(path, card, message.from))
            continue; // a namesake: beside it, under the next number
        // A newer card of the same person replaces the older one; an older one leaves it alone.
        if (!sent.isValid() || sent <= existing.lastModified())
            return {path, StoreResult::Older};
        writeCard(path, bytes, sent);
        return {path, StoreResult::Updated};
    }
}

QString NotACardText()
{
    return QStringLiteral("邮件中没有完整的名片（名片行缺失或已损坏）");
}

QList<CardOutcome> StoreCardsOf(const QString& cardDir, const RetrievedMessage& message)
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
            } catch (const VelmoraError& e) {
                outcome.failure = e.text();
            }
        }
        outcomes.append(outcome);
    }
    return outcomes;
}

} // namespace CardList
