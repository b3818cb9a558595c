#include "mail/cardlist.h"

#include "cardfile/cardform.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace CardList {
namespace {

constexpr int NumberedNames = 11;       // "Orbine0.obn" .. "Orbine10.obn"
constexpr qsizetype NameMaxBytes = 255; // NAME_MAX of the usual Linux file systems
const QString Extension = QStringLiteral(".obn");

bool unfitForFileName(QChar c)
{
    // Path separators of both systems, the drive colon, and control characters.
    return c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// Cuts the name so that name + extension fits in NameMaxBytes of the file-name encoding,
// never inside a character.
QString cutToFit(const QString& name)
{
    const qsizetype budget = NameMaxBytes - QFile::encodeName(Extension).size();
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

// Writes the file whole or not at all. Unlike the user's own card files this skips the flush to
// disk: every receive writes the stored cards again from the mailbox, and a flush per card would
// make a large mailbox take minutes.
void writeWhole(const QString& path, const QByteArray& bytes)
{
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    // Every receive stores the same cards again; a file that already holds these bytes is left
    // alone, which is much cheaper than replacing it.
    QFile existing(fullPath);
    if (existing.size() == bytes.size() && existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return;
    existing.close();
    WriteFileWhole(fullPath, bytes, WriteOptions::unsynced());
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
    QString name = Gbk::toUnicode(subjectGbk);
    for (QChar& c : name)
        if (unfitForFileName(c))
            c = u'_';
    name = cutToFit(name);
    if (name.isEmpty() || name == u"." || name == u"..")
        return {};
    return name + Extension;
}

QString ChooseCardFile(const QString& cardDir, const QByteArray& subjectGbk)
{
    const QString name = FileNameForSubject(subjectGbk);
    if (!name.isEmpty())
        return cardDir + name;
    for (int n = 0; n < NumberedNames; ++n) {
        const QString path = cardDir + QStringLiteral("Orbine%1").arg(n) + Extension;
        if (!QFileInfo::exists(path))
            return path;
    }
    return {};
}

QString CardDirectory()
{
    const QString dir = WritableDirectory() + QStringLiteral("card/");
    QDir().mkpath(dir);
    return dir;
}

QString StoreCardMessage(const QString& cardDir, const RetrievedMessage& message)
{
    const QByteArrayList lines = DecodeCardLines(message.textLines());
    const QString path = ChooseCardFile(cardDir, message.subject);
    if (path.isEmpty())
        return {};
    writeWhole(path, JoinLines(lines));
    return path;
}

} // namespace CardList
