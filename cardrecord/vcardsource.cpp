/*
 * Turns the bytes of a vCard file into lists of properties, one list per contact, and decodes a
 * property's value into text. SplitContacts drives the reading: logicalLines joins folded physical
 * lines, parseLine cuts each result into group, name, parameters and value offset, and BEGIN/END
 * mark off the contacts. Decoding is a separate step for the caller: ValueText undoes
 * quoted-printable and then the charset, and its result still holds the escapes. Components needs
 * those escapes to tell a separator from a literal semicolon, so Unescaped must not run before it.
 * Malformed input is reported by exception, mostly through Fail with a line number.
 */
#include "cardrecord/vcardsource.h"

#include "cardrecord/error.h"
#include "cardrecord/gbk.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace VCard::Source {
namespace {

// Splits outside double quotes.
QList<QByteArray> splitOutsideQuotes(const QByteArray& text, char separator)
{
    // The quotes stay in the parts, and an empty text still gives one empty part, so parseLine can
    // always take a first element.
    QList<QByteArray> parts;
    QByteArray current;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == separator && !quoted) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    parts << current;
    return parts;
}

// The colon that ends the name and parameters: the first one outside quotes.
qsizetype nameColon(const QByteArray& logical)
{
    bool quoted = false;
    for (qsizetype i = 0; i < logical.size(); ++i) {
        if (logical[i] == '"')
            quoted = !quoted;
        if (logical[i] == ':' && !quoted)
            return i;
    }
    return -1;
}

void addParam(Property& p, const QByteArray& param)
{
    const qsizetype eq = param.indexOf('=');
    // A bare 2.1 word is taken as a type: "TEL;HOME" ends up as TYPE=HOME.
    const QByteArray key = eq < 0 ? QByteArray("TYPE") : param.left(eq).trimmed().toUpper();
    const QByteArray value = eq < 0 ? param.trimmed() : param.mid(eq + 1).trimmed();
    // 2.1 writes encodings bare as well ("QUOTED-PRINTABLE").
    if (eq < 0 && (value.compare("QUOTED-PRINTABLE", Qt::CaseInsensitive) == 0 ||
                   value.compare("BASE64", Qt::CaseInsensitive) == 0)) {
        p.params.append({"ENCODING", value.toUpper()});
        return;
    }
    // Two splits are needed: the outer one keeps a quoted list whole, and the inner one divides it
    // once its quotes are off. TYPE="voice,cell" thus gives the two entries VOICE and CELL, as
    // TYPE=voice,cell does.
    for (QByteArray word : splitOutsideQuotes(value, ',')) {
        word = word.trimmed();
        if (word.startsWith('"') && word.endsWith('"') && word.size() >= 2)
            word = word.mid(1, word.size() - 2);
        for (const QByteArray& single : splitOutsideQuotes(word, ','))
            p.params.append({key, key == "TYPE" ? single.trimmed().toUpper() : single.trimmed()});
    }
}

Property parseLine(const QByteArray& logical, int lineNumber)
{
    const qsizetype colon = nameColon(logical);
    // Catches both a missing colon (-1) and a line that starts with one (0).
    if (colon <= 0)
        Fail(lineNumber, QStringLiteral("缺少“名称:值”中的冒号"));
    Property p;
    p.line = lineNumber;
    p.raw = logical;
    p.valueAt = colon + 1;
    QList<QByteArray> head = splitOutsideQuotes(logical.left(colon), ';');
    const QByteArray groupAndName = head.takeFirst().trimmed();
    // The last dot separates the group, so "a.b.TEL" has group "a.b" and name "TEL".
    const qsizetype dot = groupAndName.lastIndexOf('.');
    p.name = groupAndName.mid(dot + 1).toUpper();
    if (dot >= 0)
        p.group = groupAndName.left(dot);
    if (p.name.isEmpty())
        Fail(lineNumber, QStringLiteral("属性没有名称"));
    p.rawParams = head;
    for (const QByteArray& param : head)
        addParam(p, param);
    return p;
}

// The logical lines of the bytes: folded lines joined (CR LF or LF and a blank), quoted-printable
// soft breaks joined, with the number of the physical line each starts on.
QList<QPair<int, QByteArray>> logicalLines(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QList<QPair<int, QByteArray>> lines;
    qsizetype start = 0;
    // Blank and continuation lines count too, so error messages match what a text editor shows.
    for (int number = 1; start < bytes.size(); ++number) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArray line = bytes.mid(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        // Joining happens on bytes, before charset decoding, so a character cut in two by a fold
        // becomes whole again. Only one blank is dropped; further ones belong to the value.
        if (!lines.isEmpty() && !line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            lines.last().second += QByteArrayView(line).sliced(1);
            continue;
        }
        // A quoted-printable value that ends in "=" goes on on the next line as it stands.
        // (Only when the encoding is among the parameters, not merely in the value.)
        QByteArray& last = lines.isEmpty() ? line : lines.last().second;
        // This comes before the blank-line check because an empty line after a trailing "=" ends
        // the value: the "=" is removed and nothing is added.
        if (!lines.isEmpty() && last.endsWith('=') &&
            last.left(std::max<qsizetype>(nameColon(last), 0)).toUpper().contains("QUOTED-PRINTABLE")) {
            last.chop(1);
            last += line;
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        lines.append({number, line});
    }
    return lines;
}

QByteArray decodeQuotedPrintable(const QByteArray& value)
{
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A "=" without two hex digits after it is kept as an ordinary character. "=E4=B8=AD"
        // becomes the three bytes E4 B8 AD, which only the charset step turns into text.
        if (value[i] == '=' && i + 2 < value.size()) {
            bool ok = false;
            const int byte = value.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(byte);
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

QString decodeCharset(const QByteArray& bytes, const QByteArray& charset)
{
    const QByteArray upper = charset.toUpper();
    if (Gbk::IsGbLabel(upper))
        return Gbk::toUnicode(bytes);
    // A value's own bytes: a U+FEFF at its start is a character of the value (only the file's BOM is
    // not, and that is taken off before), so that it reads back as it was written.
    if (!charset.isEmpty() && upper != "UTF-8" && upper != "UTF8") {
        QStringDecoder decoder(charset.constData(), QStringConverter::Flag::ConvertInitialBom);
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    // Reached with no charset, with UTF-8, or with a name Qt has no decoder for. Bytes that are
    // not valid UTF-8 are read as GB instead, decided value by value; hasError() is only
    // meaningful after decode().
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? Gbk::toUnicode(bytes) : text;
}

} // namespace

bool Property::has(const QByteArray& key, const QByteArray& value) const
{
    // Keys are compared exactly, so pass them in upper case; only the value ignores case.
    return std::any_of(params.begin(), params.end(), [&](const auto& p) {
        return p.first == key && p.second.compare(value, Qt::CaseInsensitive) == 0;
    });
}

QByteArray Property::param(const QByteArray& key) const
{
    // The first match wins, and an absent parameter looks the same as an empty one.
    for (const auto& p : params)
        if (p.first == key)
            return p.second;
    return {};
}

bool Property::gbCharset() const
{
    // Tells only what the property declares; ValueText may still fall back to GB for an undeclared
    // value.
    return Gbk::IsGbLabel(param("CHARSET"));
}

void Fail(int line, const QString& what)
{
    throw VelmoraError(QStringLiteral("vCard 第 %1 行有误：%2").arg(line).arg(what));
}

QList<QList<Property>> SplitContacts(const QByteArray& bytes)
{
    QList<QList<Property>> contacts;
    // Holds the contact being read; being empty means "between contacts", which the checks below
    // rely on.
    QList<Property> open;
    int openedAt = 0;
    for (const auto& [number, line] : logicalLines(bytes)) {
        Property p = parseLine(line, number);
        const bool frame = p.name == "BEGIN" || p.name == "END";
        const QByteArray value = frame ? p.value().trimmed().toUpper() : QByteArray();
        const bool begin = p.name == "BEGIN" && value == "VCARD";
        if (begin && !open.isEmpty())
            Fail(number, QStringLiteral("上一张 vCard（第 %1 行）还没有 END:VCARD").arg(openedAt));
        if (begin)
            openedAt = number;
        if (!begin && open.isEmpty())
            Fail(number, p.name == "END" && value == "VCARD" ? QStringLiteral("END:VCARD 之前没有 BEGIN:VCARD")
                                                             : QStringLiteral("BEGIN:VCARD 之前有别的内容"));
        // Has to be worked out before p is moved from on the next line.
        const bool end = p.name == "END" && value == "VCARD";
        open.append(std::move(p));
        if (end)
            contacts.append(std::exchange(open, {}));
    }
    // Names the line of the unmatched BEGIN, since the end of the file would not help to find it.
    if (!open.isEmpty())
        Fail(openedAt, QStringLiteral("这张 vCard 没有 END:VCARD"));
    if (contacts.isEmpty())
        throw VelmoraError(QStringLiteral("文件里没有 vCard（BEGIN:VCARD … END:VCARD）"));
    return contacts;
}

QString ValueText(const Property& p)
{
    QByteArray bytes = p.value();
    // Quoted-printable goes first, as the charset applies to the bytes it encodes.
    if (p.has("ENCODING", "QUOTED-PRINTABLE"))
        bytes = decodeQuotedPrintable(bytes);
    return decodeCharset(bytes, p.param("CHARSET"));
}

QString Unescaped(const QString& value)
{
    // A single pass, so an escaped backslash followed by "n" stays a backslash and an "n". An
    // unknown escape loses its backslash; a lone one at the end is kept.
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            out += (next == u'n' || next == u'N') ? QChar(u'\n') : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

QStringList Components(const QString& value)
{
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            // The pair is copied untouched so that Unescaped sees it later: "A\;B;C" gives "A;B"
            // and "C".
            current += value[i];
            current += value[++i];
        } else if (value[i] == u';') {
            parts << Unescaped(current);
            current.clear();
        } else {
            current += value[i];
        }
    }
    parts << Unescaped(current);
    return parts;
}

QString WithoutControls(QString value)
{
    // The gap at \x0a spares line breaks; tabs and carriage returns are removed.
    static const QRegularExpression controls(QStringLiteral("[\\x00-\\x09\\x0b-\\x1f\\x7f]"));
    return value.remove(controls);
}

} // namespace VCard::Source
