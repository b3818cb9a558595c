/*
 * Reads and edits an INI profile as a plain list of lines, with no parsed copy beside it. Each
 * lookup scans the lines afresh: it finds the section header, then the key between that header and
 * the next one. Reading and setting share this search, so with duplicates both act on the first
 * match. Edits stay in memory until save() writes the joined lines.
 */
#include "mail/inifile.h"
#include "mail/mailtexts.h"

#include "cardrecord/error.h"
#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"

#include <QFile>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Strips blanks and tabs at both ends; the second loop stops at `from`, so a line of blanks gives
// an empty result.
QByteArray trimmed(const QByteArray& bytes)
{
    qsizetype from = 0;
    qsizetype to = bytes.size();
    while (from < to && isBlank(bytes.at(from)))
        ++from;
    while (to > from && isBlank(bytes.at(to - 1)))
        --to;
    return bytes.mid(from, to - from);
}

// Only ASCII letters fold: GBK trail bytes can fall in the ASCII letter range and must not change.
bool sameName(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lower(a.at(i)) != lower(b.at(i)))
            return false;
    }
    return true;
}

// The name inside "[name]", or nothing when the line is not a section header.
std::optional<QByteArray> sectionName(const QByteArray& line)
{
    const QByteArray t = trimmed(line);
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return std::nullopt;
    // Text after the "]" is ignored and inner blanks are dropped: "[ Mail ] x" gives "Mail". "[]"
    // is a header with an empty name, which differs from no header.
    return trimmed(t.mid(1, close - 1));
}

bool isComment(const QByteArray& line)
{
    const QByteArray t = trimmed(line);
    return t.startsWith(';');
}

QByteArray withoutLineBreaks(QByteArray value)
{
    value.replace('\r', QByteArray());
    value.replace('\n', QByteArray());
    return value;
}

} // namespace

IniFile IniFile::load(const QString& path)
{
    QFile file(path);
    // A missing file is tested before open(), so that it yields an empty profile instead of the
    // exception.
    if (!file.exists())
        return IniFile();
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(path, file.errorString());
    return fromBytes(file.readAll());
}

IniFile IniFile::fromBytes(const QByteArray& bytes)
{
    IniFile ini;
    ini.m_lines = SplitLines(bytes);
    return ini;
}

qsizetype IniFile::findSection(const QByteArray& section) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const auto name = sectionName(m_lines.at(i));
        if (name && sameName(*name, section))
            return i;
    }
    return -1;
}

qsizetype IniFile::sectionEnd(qsizetype header) const
{
    // Stops at the next header of whatever name, or at the end of the lines for the last section.
    qsizetype i = header + 1;
    while (i < m_lines.size() && !sectionName(m_lines.at(i)))
        ++i;
    return i;
}

qsizetype IniFile::findKey(qsizetype header, const QByteArray& key) const
{
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const QByteArray& line = m_lines.at(i);
        const qsizetype eq = line.indexOf('=');
        // A commented-out entry such as ";key=1" is passed over, so setValue() leaves it alone and
        // adds a live line.
        if (eq < 0 || isComment(line))
            continue;
        if (sameName(trimmed(line.left(eq)), key))
            return i;
    }
    return -1;
}

std::optional<QByteArray> IniFile::value(const QByteArray& section, const QByteArray& key) const
{
    const qsizetype header = findSection(section);
    if (header < 0)
        return std::nullopt;
    const qsizetype at = findKey(header, key);
    if (at < 0)
        return std::nullopt;
    const QByteArray& line = m_lines.at(at);
    // Cuts at the first "=", so "a=b=c" gives "b=c". "a=" gives an empty value, not nothing.
    return trimmed(line.mid(line.indexOf('=') + 1));
}

void IniFile::setValue(const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    // The whole line is rebuilt, so replacing an entry also takes over the caller's spelling of
    // the key and drops blanks around the "=".
    const QByteArray line = key + '=' + withoutLineBreaks(value);
    const qsizetype header = findSection(section);
    if (header < 0) {
        m_lines.append('[' + section + ']');
        m_lines.append(line);
        return;
    }
    const qsizetype at = findKey(header, key);
    if (at >= 0) {
        m_lines[at] = line;
        return;
    }
    // After the section's last non-empty line, so that a blank line between sections stays there.
    qsizetype insertAt = sectionEnd(header);
    // With the header at 0, a key at 1, a blank line at 2 and the next header at 3, insertion
    // moves from 3 to 2. The lower bound keeps a new key below its own header, even in an empty
    // section.
    while (insertAt > header + 1 && trimmed(m_lines.at(insertAt - 1)).isEmpty())
        --insertAt;
    m_lines.insert(insertAt, line);
}

QByteArray IniFile::toBytes() const
{
    return JoinLines(m_lines);
}

void IniFile::save(const QString& path) const
{
    try {
        WriteFileWhole(path, toBytes());
    } catch (const VelmoraError& e) {
        // Keeps the reason from the inner error but replaces its message with the mail wording.
        throw VelmoraError(MailText::unableToWrite(path, e.reason()));
    }
}
