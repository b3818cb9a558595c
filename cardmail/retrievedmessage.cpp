#include "cardmail/retrievedmessage.h"

#include "cardmail/rfc2047.h"
#include "cardrecord/gbk.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcard.h"

// glib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

template <typename T> struct GUnref {
    void operator()(T* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, GUnref<T>>;

void initGMime()
{
    static const bool done = [] {
        g_mime_init();
        return true;
    }();
    (void)done;
}

// Raw 8-bit header bytes are read as UTF-8 when they are valid UTF-8, else as GBK, which is
// what senders of this program write.
GMimeParserOptions* parserOptions()
{
    static GMimeParserOptions* options = [] {
        GMimeParserOptions* o = g_mime_parser_options_new();
        const char* charsets[] = {"UTF-8", "GBK", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, charsets);
        return o;
    }();
    return options;
}

GMimeHeader* findHeader(GMimeObject* object, const char* name)
{
    return g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
}

// RFC 2047 §6: the encoded words of a header value undone word by word with the charset they
// name (not by GMime, which loses the text after a padded word), then GBK as everywhere in the
// program; what GBK cannot hold becomes '?'.
QByteArray decodedText(const QByteArray& rawValue)
{
    return Gbk::fromUnicode(Rfc2047::decodeText(Rfc2047::unfold(rawValue)).trimmed());
}

QByteArray decodedHeader(GMimeObject* object, const char* name)
{
    GMimeHeader* header = findHeader(object, name);
    return header ? decodedText(g_mime_header_get_raw_value(header)) : QByteArray();
}

// RFC 5322 §2.2.3: a folded value is joined again; the value ends before its first ";".
QByteArray valueAsItStands(QByteArray value)
{
    value.replace("\r", "").replace("\n", "");
    const qsizetype semicolon = value.indexOf(';');
    if (semicolon >= 0)
        value.truncate(semicolon);
    return value.trimmed();
}

QByteArray rawHeader(GMimeObject* object, const char* name)
{
    GMimeHeader* header = findHeader(object, name);
    return header ? valueAsItStands(g_mime_header_get_raw_value(header)) : QByteArray();
}

// Without a From header the first header line stands in for it, from its 6th character.
QByteArray fromOfFirstLine(const QByteArray& raw)
{
    const qsizetype end = raw.indexOf('\n');
    QByteArray from = raw.left(end < 0 ? raw.size() : end).mid(5, 72);
    if (from.endsWith('\r'))
        from.chop(1);
    return from;
}

// The transfer encoding undone, the bytes as the sender wrote them.
QByteArray partBytes(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, out.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
}

// The lines of a body, each ended by CR LF, as SplitLines and JoinLines make them. A body whose
// lines all end with CR LF already has that form and is copied as it stands.
QByteArray textLinesOf(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    bool asItStands = size == 0 || (size >= 2 && data[size - 2] == '\r' && data[size - 1] == '\n');
    for (qsizetype i = 0; asItStands && i < size; ++i) {
        const char c = data[i];
        if (c == '\0' || (c == '\r' && data[i + 1] != '\n') || (c == '\n' && (i == 0 || data[i - 1] != '\r')))
            asItStands = false;
    }
    return asItStands ? QByteArray(data, size) : JoinLines(SplitLines(bytes));
}

bool isPlainText(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    return !type || g_mime_content_type_is_type(type, "text", "plain");
}

// RFC 2046 §5.1: the plain-text parts of a multipart message, one after another. Attachments
// and embedded messages are left out.
// A standard vCard: text/vcard (RFC 6350), text/x-vcard or text/directory as phones and mail
// programs send it, or any part named "*.vcf".
bool isVCard(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type &&
        (g_mime_content_type_is_type(type, "text", "vcard") || g_mime_content_type_is_type(type, "text", "x-vcard") ||
         g_mime_content_type_is_type(type, "text", "directory")))
        return true;
    const char* name = GMIME_IS_PART(object) ? g_mime_part_get_filename(GMIME_PART(object)) : nullptr;
    return name && QByteArray(name).toLower().endsWith(".vcf");
}

// RFC 2046 §5.1: the plain-text parts of a multipart message, one after another, and the vCards
// among its parts, those of forwarded messages included. Other attachments are left out.
void collectText(GMimeObject* object, bool topLevel, RetrievedMessage& message)
{
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            collectText(g_mime_multipart_get_part(multipart, i), false, message);
        return;
    }
    // RFC 2046 §5.2.1: a forwarded message (message/rfc822) is read as a message of its own, so
    // that a card message or a .vcf forwarded as an attachment is found.
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* embedded = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (GMimeObject* body = embedded ? g_mime_message_get_mime_part(embedded) : nullptr)
            collectText(body, true, message);
        return;
    }
    if (!GMIME_IS_PART(object))
        return;
    GMimePart* part = GMIME_PART(object);
    if (isVCard(object)) {
        message.vcards.append(partBytes(part));
        return;
    }
    if (!topLevel && (!isPlainText(object) || g_mime_part_is_attachment(part)))
        return;
    message.text += textLinesOf(partBytes(part));
}

} // namespace

QByteArrayList RetrievedMessage::textLines() const
{
    return SplitLines(text);
}

bool RetrievedMessage::isCardMessage() const
{
    if (!vcards.isEmpty())
        return true;
    const QByteArray marker(CardMarker);
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf("\r\n", from);
        if (end < 0)
            end = text.size();
        if (end - from == marker.size() && text.mid(from, end - from) == marker)
            return true;
        from = end + 2;
    }
    return false;
}

namespace {

// GMime finds a delimiter line only within its scan buffer of about 4 KB. RFC 2046 §5.1.1 allows
// 70 characters, yet servers pass longer boundaries, up to the longest line they carry; a
// boundary longer than a line may be (RFC 5322 §2.1.1) is put in a short form before parsing.
constexpr qsizetype LongBoundary = 998;

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

// The value of a parameter whose name ends at `at`: "=" then a quoted string or a token.
QByteArrayView parameterValue(QByteArrayView raw, qsizetype at)
{
    const auto blank = [&raw](qsizetype i) { return i < raw.size() && (raw[i] == ' ' || raw[i] == '\t'); };
    while (blank(at))
        ++at;
    if (at >= raw.size() || raw[at] != '=')
        return {};
    ++at;
    while (blank(at))
        ++at;
    if (at < raw.size() && raw[at] == '"') {
        const qsizetype close = raw.indexOf('"', at + 1);
        return close < 0 ? QByteArrayView() : raw.sliced(at + 1, close - at - 1);
    }
    qsizetype end = at;
    while (end < raw.size() && !std::strchr(" \t\r\n;", raw[end]) && raw[end] != '\0')
        ++end;
    return raw.sliced(at, end - at);
}

// The boundary parameters longer than LongBoundary, longest first, each once.
QByteArrayList longBoundaries(QByteArrayView raw)
{
    static const QByteArrayView name("boundary");
    const auto hash = [](char c) { return std::hash<char>()(lowerAscii(c)); };
    const auto equal = [](char a, char b) { return lowerAscii(a) == lowerAscii(b); };
    const std::boyer_moore_horspool_searcher searcher(name.begin(), name.end(), hash, equal);
    QByteArrayList found;
    for (auto it = std::search(raw.begin(), raw.end(), searcher); it != raw.end();
         it = std::search(it, raw.end(), searcher)) {
        it += name.size();
        const QByteArrayView value = parameterValue(raw, it - raw.begin());
        if (value.size() > LongBoundary && !found.contains(value))
            found.append(value.toByteArray());
    }
    std::sort(found.begin(), found.end(), [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
    return found;
}

// The message with each long boundary replaced by a short one found nowhere in it; the message
// itself when it has none.
QByteArray withShortBoundaries(const QByteArray& raw)
{
    const QByteArrayList boundaries = longBoundaries(raw);
    if (boundaries.isEmpty())
        return raw;
    QByteArray result = raw;
    for (qsizetype i = 0; i < boundaries.size(); ++i) {
        QByteArray shortForm = "=_velmora_long_boundary_" + QByteArray::number(i) + "_";
        while (result.contains(shortForm))
            shortForm += 'x';
        result.replace(boundaries[i], shortForm);
    }
    return result;
}

} // namespace

RetrievedMessage ParseMimeMessage(const QByteArray& original)
{
    initGMime();
    RetrievedMessage result;
    const QByteArray raw = withShortBoundaries(original);

    // The parser reads the caller's bytes in place; nothing is copied for a large message.
    GByteArray view;
    view.data = reinterpret_cast<guint8*>(const_cast<char*>(raw.constData()));
    view.len = guint(raw.size());
    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream.get()), &view);
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), parserOptions()));
    if (!message)
        return result;

    GMimeObject* object = GMIME_OBJECT(message.get());
    result.subject = decodedHeader(object, "Subject");
    result.from = findHeader(object, "From") ? decodedHeader(object, "From") : fromOfFirstLine(raw);
    result.date = rawHeader(object, "Date");
    result.messageId = rawHeader(object, "Message-ID");
    if (GMimeObject* body = g_mime_message_get_mime_part(message.get()))
        collectText(body, true, result);
    return result;
}

namespace {

// One header field: its name and its value as it stands after the colon, folds included.
struct Field {
    QByteArrayView name;
    QByteArrayView value;
};

// RFC 5322 §3.6.8 allows any printable US-ASCII but ":" in a field name; the names mail programs
// write are letters, digits, "-" and "_", and anything else is left to GMime.
bool isFieldName(QByteArrayView name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

const Field* firstField(const std::vector<Field>& fields, QByteArrayView name)
{
    for (const Field& field : fields)
        if (field.name.compare(name, Qt::CaseInsensitive) == 0)
            return &field;
    return nullptr;
}

int countFields(const std::vector<Field>& fields, QByteArrayView name)
{
    return int(std::count_if(fields.begin(), fields.end(), [name](const Field& field) {
        return field.name.compare(name, Qt::CaseInsensitive) == 0;
    }));
}

// The value unfolded (RFC 5322 §2.2.3) and its encoded words undone, as for the GMime path.
QByteArray decodedValue(const Field* field)
{
    if (!field)
        return {};
    return decodedText(field->value.toByteArray());
}

QByteArray valueAsItStands(const Field* field)
{
    return field ? valueAsItStands(field->value.toByteArray()) : QByteArray();
}

// The value on one line, trimmed and in lower case.
QByteArray plainLower(const Field* field)
{
    return field->value.toByteArray().replace("\r\n", "").trimmed().toLower();
}

// RFC 2045 §5: a type and a subtype of token characters. Several parts (multipart) or an
// embedded message are left to GMime, as is anything that does not read plainly.
bool isSinglePartType(const Field* field)
{
    if (!field)
        return true; // RFC 2045 §5.2: text/plain
    QByteArray type = plainLower(field);
    if (const qsizetype semicolon = type.indexOf(';'); semicolon >= 0) {
        // A name parameter ("name=card.vcf", RFC 2045 §7 style) may make the body a vCard: the
        // general path decides. The other parameters do not matter here.
        if (type.indexOf("name", semicolon) >= 0)
            return false;
        type = type.first(semicolon).trimmed();
    }
    const qsizetype slash = type.indexOf('/');
    if (slash <= 0 || slash + 1 == type.size())
        return false;
    const auto token = [](QByteArrayView word) {
        return std::all_of(word.begin(), word.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c != '\0' && std::strchr("!#$&-^_.+", c));
        });
    };
    const QByteArrayView main = QByteArrayView(type).first(slash);
    const QByteArrayView sub = QByteArrayView(type).sliced(slash + 1);
    // A vCard is read by the general path, which keeps it apart from the text.
    const bool vcard = main == "text" && (sub == "vcard" || sub == "x-vcard" || sub == "directory");
    return token(main) && token(sub) && main != "multipart" && main != "message" && !vcard;
}

// RFC 2045 §6.1: the encodings that leave the body as it stands.
bool isIdentityEncoding(const Field* field)
{
    if (!field)
        return true;
    const QByteArray encoding = plainLower(field);
    return encoding == "7bit" || encoding == "8bit" || encoding == "binary";
}

} // namespace

std::optional<RetrievedMessage> ParseSinglePartMessage(const QByteArray& raw)
{
    // RFC 5322 §2.1-2.2: header lines ended by CR LF, continued by lines that begin with a blank,
    // and an empty line before the body.
    std::vector<Field> fields;
    fields.reserve(16);
    const char* data = raw.constData();
    const qsizetype size = raw.size();
    qsizetype pos = 0;
    qsizetype bodyStart = -1;
    while (pos < size) {
        const auto* lf = static_cast<const char*>(std::memchr(data + pos, '\n', size_t(size - pos)));
        if (!lf || lf == data + pos || lf[-1] != '\r')
            return std::nullopt;
        const QByteArrayView line(data + pos, lf - 1 - (data + pos));
        if (line.contains('\r') || line.contains('\0'))
            return std::nullopt;
        const qsizetype next = lf + 1 - data;
        if (line.isEmpty()) {
            bodyStart = next;
            break;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (fields.empty())
                return std::nullopt;
            Field& field = fields.back();
            field.value = QByteArrayView(field.value.data(), line.end() - field.value.data());
        } else {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || !isFieldName(line.first(colon)))
                return std::nullopt;
            fields.push_back({line.first(colon), line.sliced(colon + 1)});
        }
        pos = next;
    }
    // A disposition may name the body a vCard ("filename=x.vcf"): the general path decides that.
    if (bodyStart < 0 || countFields(fields, "Content-Type") > 1 ||
        countFields(fields, "Content-Transfer-Encoding") > 1 || firstField(fields, "Content-Disposition"))
        return std::nullopt;
    if (!isSinglePartType(firstField(fields, "Content-Type")) ||
        !isIdentityEncoding(firstField(fields, "Content-Transfer-Encoding")))
        return std::nullopt;

    initGMime();
    RetrievedMessage result;
    result.subject = decodedValue(firstField(fields, "Subject"));
    const Field* from = firstField(fields, "From");
    result.from = from ? decodedValue(from) : fromOfFirstLine(raw);
    result.date = valueAsItStands(firstField(fields, "Date"));
    result.messageId = valueAsItStands(firstField(fields, "Message-ID"));
    result.text = textLinesOf(QByteArray::fromRawData(data + bodyStart, size - bodyStart));
    return result;
}

RetrievedMessage ParseRetrievedMessage(const QByteArray& raw)
{
    if (std::optional<RetrievedMessage> simple = ParseSinglePartMessage(raw))
        return std::move(*simple);
    return ParseMimeMessage(raw);
}
