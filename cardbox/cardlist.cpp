#include "cardbox/cardlist.h"

#include "cardfile/paths.h"
#include "cardrecord/gbk.h"

#include <QDir>
#include <QFile>

#include <algorithm>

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
} // namespace

QString FileStem(const QString& text)
{
    QString name = text;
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
QString CandidateName(const QString& stem, int n)
{
    if (stem.isEmpty())
        return QStringLiteral("Orbine%1").arg(n) + Extension;
    if (n == 0)
        return stem + Extension;
    const QString suffix = QStringLiteral(" (%1)").arg(n + 1) + Extension;
    return cutToFit(stem, NameMaxBytes - QFile::encodeName(suffix).size()) + suffix;
}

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
    const QString stem = FileStem(Gbk::toUnicode(subjectGbk));
    return stem.isEmpty() ? QString() : stem + Extension;
}

QString CardDirectory()
{
    const QString dir = WritableDirectory() + QStringLiteral("card/");
    QDir().mkpath(dir);
    return dir;
}

} // namespace CardList
