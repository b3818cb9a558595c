#include "cardmail/messagefilter.h"

#include <optional>

#include <algorithm>
#include <cstring>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A line without its line end.
QByteArrayView content(QByteArrayView line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool isToken(QByteArrayView word)
{
    return !word.isEmpty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c != '\0' && std::strchr("!#$&-^_.+", c));
    });
}

// What a part's header says about its body, when it says it plainly.
struct PartType {
    bool plain = false; // the header reads plainly
    bool multipart = false;
    QByteArray boundary;    // of a multipart
    bool droppable = false; // neither text, nor a vCard, nor a container
};

// RFC 2045 §5.1 Content-Type: type "/" subtype *(";" parameter), for the forms mail programs
// write: tokens, a boundary as a token or in plain quotes.
// What a part header says of its type: its Content-Type and Content-Disposition fields.
struct TypeFields {
    QByteArray contentType;
    QByteArray described; // Content-Type and Content-Disposition: what names a type or a file
    int types = 0;
    int dispositions = 0;
};

// The fields of a part header, or nothing when the header does not read plainly.
std::optional<TypeFields> typeFields(const QByteArray& header)
{
    TypeFields fields;
    // RFC 5322 §2.2: "Name: value" lines, continued by lines that begin with a blank.
    QByteArray field;
    const auto takeField = [&]() -> bool {
        if (field.isEmpty())
            return true;
        const qsizetype colon = field.indexOf(':');
        if (colon <= 0)
            return false;
        const QByteArray name = field.first(colon).toLower();
        if (!std::all_of(name.begin(), name.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
            }))
            return false;
        if (name == "content-type") {
            ++fields.types;
            fields.contentType = field.mid(colon + 1);
            fields.described += fields.contentType.toLower();
        } else if (name == "content-disposition") {
            ++fields.dispositions;
            fields.described += field.mid(colon + 1).toLower();
        }
        field.clear();
        return true;
    };
    for (QByteArray line : header.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (line.contains('\r') || line.contains('\0') || (isBlank(line.front()) && field.isEmpty()))
            return std::nullopt;
        if (isBlank(line.front())) {
            field += line;
            continue;
        }
        if (!takeField())
            return std::nullopt;
        field = line;
    }
    if (!takeField())
        return std::nullopt;
    return fields;
}

// The boundary among the parameters of a Content-Type ("" when none), or nothing when a
// parameter does not read plainly.
std::optional<QByteArray> plainBoundary(const QByteArrayList& parameters)
{
    QByteArray boundary;
    for (const QByteArray& raw : parameters) {
        const QByteArray parameter = raw.trimmed();
        if (parameter.isEmpty())
            continue;
        const qsizetype eq = parameter.indexOf('=');
        if (eq <= 0)
            return std::nullopt;
        const QByteArray name = parameter.first(eq).trimmed().toLower();
        QByteArray value = parameter.mid(eq + 1).trimmed();
        if (value.startsWith('"')) {
            if (value.size() < 2 || !value.endsWith('"') || value.count('"') != 2)
                return std::nullopt;
            value = value.mid(1, value.size() - 2);
        } else if (!isToken(value.toLower()) && !value.isEmpty()) {
            return std::nullopt;
        }
        if (name == "boundary") {
            if (value.isEmpty() || !boundary.isEmpty())
                return std::nullopt;
            boundary = value;
        }
    }
    return boundary;
}

PartType partType(const QByteArray& header)
{
    PartType result;
    const std::optional<TypeFields> fields = typeFields(header);
    if (!fields || fields->types > 1 || fields->dispositions > 1)
        return result;
    const QByteArray& described = fields->described;
    // Encoded parameters (RFC 2231 "name*=", RFC 2047 "=?") may hide a ".vcf": not read here.
    if (described.contains("*=") || described.contains("=?") || described.contains('(') || described.contains('\\'))
        return result;
    if (fields->types == 0) { // RFC 2045 §5.2: text/plain
        result.plain = true;
        return result;
    }
    const QByteArrayList parts = fields->contentType.split(';');
    const QByteArray type = parts.front().trimmed().toLower();
    const qsizetype slash = type.indexOf('/');
    if (slash <= 0 || !isToken(type.first(slash)) || !isToken(type.mid(slash + 1)))
        return result;
    const QByteArray main = type.first(slash);
    const std::optional<QByteArray> boundary = plainBoundary(parts.mid(1));
    if (!boundary)
        return result;
    result.boundary = *boundary;
    result.plain = true;
    result.multipart = main == "multipart";
    if (result.multipart && result.boundary.isEmpty())
        result.plain = false;
    result.droppable = main != "text" && main != "multipart" && main != "message" && !described.contains("vcf") &&
                       !described.contains("vcard") && !described.contains("directory");
    return result;
}

} // namespace

void MessageFilter::feed(QByteArrayView lines, QByteArray& out)
{
    qsizetype from = 0;
    while (from < lines.size()) {
        if (m_state == State::KeepAll) { // the rest as it stands, in one piece
            out.append(lines.sliced(from));
            return;
        }
        // Inside an attachment that is left out only a line that begins with "--" can end it:
        // the lines before the next one go without being looked at one by one.
        if (m_state == State::Body && m_dropping && !lines.sliced(from).startsWith("--")) {
            const qsizetype next = lines.indexOf("\n--", from);
            const qsizetype end = next < 0 ? lines.size() : next + 1;
            m_dropped += end - from;
            from = end;
            continue;
        }
        qsizetype end = lines.indexOf('\n', from);
        end = end < 0 ? lines.size() : end + 1;
        takeLine(lines.sliced(from, end - from), out);
        from = end;
    }
}

int MessageFilter::boundaryOf(QByteArrayView line, bool& closing) const
{
    const QByteArrayView text = content(line);
    if (!text.startsWith("--"))
        return -1;
    for (int i = int(m_boundaries.size()) - 1; i >= 0; --i) {
        const QByteArray& b = m_boundaries[i];
        if (!text.startsWith(b))
            continue;
        QByteArrayView rest = text.sliced(b.size());
        closing = rest.startsWith("--");
        if (closing)
            rest = rest.sliced(2);
        // RFC 2046 §5.1.1: only blanks may follow a boundary.
        if (std::all_of(rest.begin(), rest.end(), isBlank))
            return i;
        return -2;
    }
    return -1;
}

void MessageFilter::takeLine(QByteArrayView line, QByteArray& out)
{
    switch (m_state) {
    case State::KeepAll:
        out.append(line);
        return;
    case State::Header:
        out.append(line);
        if (content(line).isEmpty())
            return endOfHeader(out.size());
        m_header.append(line);
        if (m_header.size() > 64 * 1024) // no plain header is that long
            m_state = State::KeepAll;
        return;
    case State::Body: {
        bool closing = false;
        const int level = m_boundaries.isEmpty() ? -1 : boundaryOf(line, closing);
        if (level == -2) {
            m_state = State::KeepAll; // a line only GMime can judge
            out.append(line);
            return;
        }
        if (level >= 0) {
            out.append(line);
            m_boundaries.resize(level + 1);
            m_dropping = false;
            m_partStart = -1;
            if (closing) {
                m_boundaries.removeLast(); // the epilogue of the multipart is kept
            } else {
                m_state = State::Header;
                m_header.clear();
            }
            return;
        }
        if (m_dropping)
            m_dropped += line.size();
        else
            keepBodyLine(line, out);
        return;
    }
    }
}

void MessageFilter::keepBodyLine(QByteArrayView line, QByteArray& out)
{
    if (m_keepLimit < 0 || m_partStart < 0 || out.size() + line.size() <= m_keepLimit) {
        out.append(line);
        return;
    }
    // The part goes whole: a body cut short could read as a card that is not the sender's.
    m_dropped += out.size() - m_partStart + line.size();
    out.truncate(m_partStart);
    m_partStart = -1;
    m_dropping = true;
    ++m_passedOver;
}

void MessageFilter::endOfHeader(qsizetype bodyStart)
{
    const PartType type = partType(m_header);
    const bool topLevel = std::exchange(m_topLevel, false);
    m_header.clear();
    if (!type.plain || (topLevel && !type.multipart)) {
        m_state = State::KeepAll; // a single-part message is all text to read
        return;
    }
    m_state = State::Body;
    if (type.multipart) {
        m_boundaries.append("--" + type.boundary);
        m_dropping = false; // the preamble
    } else {
        m_dropping = type.droppable;
        m_partStart = m_dropping ? -1 : bodyStart;
    }
}
