/*
 * Turns one raw IMAP server response into a tree of items and builds the strings a command needs.
 * parseResponse() cuts off the tag, then picks the form: a continuation or status line keeps its
 * remainder as text, while untagged data goes through a cursor over the bytes whose list and item
 * readers call each other. The result owns copies of its bytes, and the lookup functions search
 * that tree. The remaining functions keep no state: they read an announced literal's size or
 * encode text, mailbox names and UID sets.
 */
#include "mail/imapresponse.h"

#include <QString>

#include <algorithm>
#include <cctype>

namespace Imap {

namespace {

// Reads items from a response left to right; every read returns false on a malformed frame.
class Reader {
public:
    explicit Reader(QByteArrayView raw) : m_raw(raw) {}

    bool atEnd() const { return m_pos >= m_raw.size(); }
    // The caller checks atEnd() first: the position must lie inside the view.
    char peek() const { return m_raw.at(m_pos); }
    qsizetype pos() const { return m_pos; }
    QByteArrayView rest() const { return m_raw.sliced(m_pos); }

    void skipSpaces()
    {
        while (!atEnd() && peek() == ' ')
            ++m_pos;
    }

    // Items up to the end of the response or to `close` (taken), separated by blanks.
    bool readItems(std::vector<Item>& out, char close, int depth)
    {
        if (depth > 100)
            return false; // no server nests lists that deep; a stack is not spent on it
        for (;;) {
            skipSpaces();
            // Running out of bytes is success only at the top level, where `close` is '\0'; a list
            // or code still open at the end is malformed.
            if (atEnd())
                return close == '\0';
            if (close != '\0' && peek() == close) {
                ++m_pos;
                return true;
            }
            Item item;
            if (!readItem(item, depth))
                return false;
            out.push_back(std::move(item));
        }
    }

    // A word up to a blank, for a status line's tag and status.
    QByteArray readWord()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && peek() != ' ')
            ++m_pos;
        return m_raw.sliced(start, m_pos - start).toByteArray();
    }

private:
    bool readItem(Item& item, int depth)
    {
        const char c = peek();
        if (c == '(') {
            ++m_pos;
            item.kind = Item::Kind::List;
            return readItems(item.items, ')', depth + 1);
        }
        if (c == '"')
            return readQuoted(item);
        if (c == '{')
            return readLiteral(item);
        // readItems() has already taken a list's own closer, so one that arrives here is stray:
        // "(a))" fails at its second parenthesis.
        if (c == ')' || c == ']' || c == '\r' || c == '\n')
            return false;
        return readAtom(item);
    }

    bool readQuoted(Item& item)
    {
        item.kind = Item::Kind::String;
        ++m_pos;
        while (!atEnd()) {
            char c = peek();
            ++m_pos;
            if (c == '"')
                return true;
            if (c == '\r' || c == '\n')
                return false;
            // The byte after a backslash is taken as it stands, so an escaped quote does not end
            // the string.
            if (c == '\\') {
                if (atEnd())
                    return false;
                c = peek();
                ++m_pos;
            }
            item.text.append(c);
        }
        return false;
    }

    // RFC 3501 §4.3 "{n}" CR LF and n bytes; RFC 7888 "{n+}" alike.
    bool readLiteral(Item& item)
    {
        const qsizetype close = m_raw.indexOf('}', m_pos);
        if (close < 0)
            return false;
        QByteArrayView digits = m_raw.sliced(m_pos + 1, close - m_pos - 1);
        if (digits.endsWith('+'))
            digits.chop(1);
        // Ten digits at most keep the conversion below from overflowing; "{}" and "{+}" are
        // refused as empty.
        if (digits.isEmpty() || digits.size() > 10 ||
            !std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; }))
            return false;
        const qint64 size = digits.toLongLong();
        // Skips "}", CR and LF. For "{3}" CR LF "abc" at position 0, `close` is 2, `start` is 5
        // and the cursor ends at 8.
        const qsizetype start = close + 3;
        // The line end is tested first, which proves that `start` is within the view or at its
        // end. The size is compared at 64 bits, before it is narrowed, so the slice below cannot
        // run past the data.
        if (!m_raw.sliced(close + 1).startsWith("\r\n") || size > m_raw.size() - start)
            return false;
        item.kind = Item::Kind::String;
        item.text = m_raw.sliced(start, qsizetype(size)).toByteArray();
        m_pos = start + qsizetype(size);
        return true;
    }

    // Atoms and numbers; "BODY[HEADER.FIELDS (FROM)]<0>" is one atom: within brackets blanks and
    // parentheses belong to it.
    bool readAtom(Item& item)
    {
        const qsizetype start = m_pos;
        int brackets = 0;
        // In "BODY[HEADER.FIELDS (FROM)]<0>" the "[" raises the count to 1, so the blank and the
        // parentheses pass; "]" brings it back to 0 and "<0>" still joins, up to the next blank.
        while (!atEnd()) {
            const char c = peek();
            if (c == '\r' || c == '\n' || c == '"' || c == '{')
                break;
            if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == ']'))
                break;
            if (c == '[')
                ++brackets;
            else if (c == ']')
                --brackets;
            ++m_pos;
        }
        // An open bracket here means that the data, a quote, a brace or a line break cut the atom
        // short. Refusing an empty atom also matters below, where all_of() on no bytes would
        // report a number.
        if (brackets != 0 || m_pos == start)
            return false;
        item.text = m_raw.sliced(start, m_pos - start).toByteArray();
        const bool digits =
            std::all_of(item.text.begin(), item.text.end(), [](char d) { return d >= '0' && d <= '9'; });
        if (digits)
            item.kind = Item::Kind::Number;
        else if (item.text.compare("NIL", Qt::CaseInsensitive) == 0)
            item.kind = Item::Kind::Nil;
        else
            item.kind = Item::Kind::Atom;
        // With the text cleared, code that reads NIL as a string sees an empty one. A quoted "NIL"
        // goes through readQuoted() and keeps its text.
        if (item.kind == Item::Kind::Nil)
            item.text.clear();
        return true;
    }

    QByteArrayView m_raw;
    qsizetype m_pos = 0;
};

// Compares exact capitals, so the word must be upper-cased before the call.
bool isStatus(const QByteArray& word)
{
    return word == "OK" || word == "NO" || word == "BAD" || word == "BYE" || word == "PREAUTH";
}

} // namespace

bool Item::isAtom(QByteArrayView upperName) const
{
    return kind == Kind::Atom && QByteArrayView(text).compare(upperName, Qt::CaseInsensitive) == 0;
}

std::optional<quint32> Item::number() const
{
    // Ten digits fit 64 bits without overflow, and 4294967295 has ten; the range check then
    // refuses values such as 4294967296.
    if (kind != Kind::Number || text.size() > 10)
        return std::nullopt;
    const qulonglong value = text.toULongLong();
    if (value > 0xffffffffULL)
        return std::nullopt;
    return quint32(value);
}

const Item* Response::codeArgument(QByteArrayView upperName) const
{
    // A code without an argument, such as "[ALERT]", also gives null. The pointer refers into
    // `code` and lasts as long as that vector is unchanged.
    if (code.size() < 2 || !code.front().isAtom(upperName))
        return nullptr;
    return &code[1];
}

bool Response::isData(QByteArrayView upperName) const
{
    if (type != Type::Untagged || !status.isEmpty() || data.empty())
        return false;
    return data.front().isAtom(upperName) || (data.size() > 1 && data[1].isAtom(upperName));
}

std::optional<qsizetype> announcedLiteral(QByteArrayView line)
{
    if (!line.endsWith('}'))
        return std::nullopt;
    // The last brace counts, so "a {x} {12}" announces 12.
    const qsizetype open = line.lastIndexOf('{');
    if (open < 0)
        return std::nullopt;
    QByteArrayView digits = line.sliced(open + 1, line.size() - open - 2);
    if (digits.endsWith('+'))
        digits.chop(1);
    if (digits.isEmpty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; }))
        return std::nullopt;
    return qsizetype(digits.toLongLong());
}

std::optional<Response> parseResponse(QByteArrayView raw)
{
    Response response;
    Reader reader(raw);
    const QByteArray tag = reader.readWord();
    // readWord() skips no blanks, so a response that is empty or starts with a blank has no tag
    // and is refused.
    if (tag.isEmpty())
        return std::nullopt;
    if (tag == "+") {
        response.type = Response::Type::Continuation;
        reader.skipSpaces();
        response.text = reader.rest().toByteArray();
        return response;
    }
    response.type = tag == "*" ? Response::Type::Untagged : Response::Type::Tagged;
    if (response.type == Response::Type::Tagged)
        response.tag = tag;
    reader.skipSpaces();
    const qsizetype afterTag = reader.pos();
    // Upper-cased for isStatus(), so "ok" is accepted. For "* 5 FETCH ..." the word is "5", which
    // is no status, and the data is read again from `afterTag`.
    const QByteArray word = reader.readWord().toUpper();
    if (isStatus(word)) {
        // RFC 3501 §7.1: status [SP "[" resp-text-code "]"] SP text.
        response.status = word;
        reader.skipSpaces();
        if (!reader.atEnd() && reader.peek() == '[') {
            // A second reader starts behind the "[" with "]" as its closer. Its position then
            // counts from there, so 1 + code.pos() is the first byte after the "]" within rest().
            Reader code(reader.rest().sliced(1));
            if (!code.readItems(response.code, ']', 0))
                return std::nullopt;
            Reader after(reader.rest().sliced(1 + code.pos()));
            after.skipSpaces();
            response.text = after.rest().toByteArray();
        } else {
            response.text = reader.rest().toByteArray();
        }
        return response;
    }
    if (response.type == Response::Type::Tagged)
        return std::nullopt; // a tagged response is a status, always
    Reader data(raw.sliced(afterTag));
    if (!data.readItems(response.data, '\0', 0) || response.data.empty())
        return std::nullopt;
    return response;
}

const Item* fetchAttribute(const Response& response, QByteArrayView upperName)
{
    if (response.data.size() < 3 || !response.data[1].isAtom("FETCH") || !response.data[2].isList())
        return nullptr;
    const std::vector<Item>& pairs = response.data[2].items;
    // Steps over name and value together, so a value that looks like a name is never matched; a
    // last name without a value is ignored.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        if (pairs[i].kind == Item::Kind::Atom &&
            QByteArrayView(pairs[i].text).compare(upperName, Qt::CaseInsensitive) == 0)
            return &pairs[i + 1];
    return nullptr;
}

bool needsLiteral(QByteArrayView text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return uchar(c) >= 0x80 || c == '\r' || c == '\n' || c == '\0'; });
}

QByteArray quoted(QByteArrayView text)
{
    QByteArray out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

QByteArray mailboxName(const QString& name)
{
    QByteArray out;
    QString run; // characters outside printable US-ASCII, encoded together
    // Writes the pending run as "&", base64 of its UTF-16 bytes (high byte first) and "-". For
    // U+00FC the bytes 00 FC give "APw=", which goes out as "&APw-".
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        QByteArray utf16;
        for (const QChar c : run) {
            utf16.append(char(c.unicode() >> 8));
            utf16.append(char(c.unicode() & 0xff));
        }
        QByteArray base64 = utf16.toBase64(QByteArray::OmitTrailingEquals);
        // Modified UTF-7 uses "," in place of "/", which servers commonly use as the hierarchy
        // separator.
        base64.replace('/', ',');
        out += '&';
        out += base64;
        out += '-';
        run.clear();
    };
    for (const QChar c : name) {
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7e) {
            // The run must go out before the next plain character to keep the order. A literal "&"
            // becomes "&-" because a bare one would open an encoded run.
            flush();
            out += c == u'&' ? QByteArray("&-") : QByteArray(1, char(c.unicode()));
        } else {
            run += c;
        }
    }
    // A name that ends in encoded characters still has its run pending here.
    flush();
    return out;
}

QByteArray uidSet(const std::vector<quint32>& sortedUids)
{
    QByteArray out;
    for (size_t i = 0; i < sortedUids.size();) {
        size_t j = i;
        // Extends j while the next UID is exactly one higher. In 4,7,8,9,12 the 7 at index 1
        // reaches the 9 at index 3, giving "7:9", and the scan resumes at index 4. Unsorted input
        // would still be listed, but with fewer ranges.
        while (j + 1 < sortedUids.size() && sortedUids[j + 1] == sortedUids[j] + 1)
            ++j;
        if (!out.isEmpty())
            out += ',';
        out += QByteArray::number(sortedUids[i]);
        if (j > i) {
            out += ':';
            out += QByteArray::number(sortedUids[j]);
        }
        i = j + 1;
    }
    return out;
}

} // namespace Imap
