#include "retrievedmessage.h"

#include "pop3text.h"
#include "textlines.h"
#include "vcard.h"

// glib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <memory>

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

// RFC 2047 §6: the encoded words undone with the charset they name (GMime gives UTF-8), then
// GBK as everywhere in the program; what GBK cannot hold becomes '?'.
QByteArray decodedHeader(GMimeObject* object, const char* name)
{
    GMimeHeader* header = findHeader(object, name);
    if (!header)
        return {};
    const char* value = g_mime_header_get_value(header);
    return value ? Pop3Text::toGbk(QString::fromUtf8(value).trimmed()) : QByteArray();
}

// RFC 5322 §2.2.3: a folded value is joined again; the value ends before its first ";".
QByteArray rawHeader(GMimeObject* object, const char* name)
{
    GMimeHeader* header = findHeader(object, name);
    if (!header)
        return {};
    QByteArray value(g_mime_header_get_raw_value(header));
    value.replace("\r", "").replace("\n", "");
    const qsizetype semicolon = value.indexOf(';');
    if (semicolon >= 0)
        value.truncate(semicolon);
    return value.trimmed();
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

bool isPlainText(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    return !type || g_mime_content_type_is_type(type, "text", "plain");
}

// RFC 2046 §5.1: the plain-text parts of a multipart message, one after another. Attachments
// and embedded messages are left out.
void collectText(GMimeObject* object, bool topLevel, QByteArray& text)
{
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            collectText(g_mime_multipart_get_part(multipart, i), false, text);
        return;
    }
    if (!GMIME_IS_PART(object))
        return;
    GMimePart* part = GMIME_PART(object);
    if (!topLevel && (!isPlainText(object) || g_mime_part_is_attachment(part)))
        return;
    text += JoinLines(SplitLines(partBytes(part)));
}

} // namespace

QByteArrayList RetrievedMessage::textLines() const
{
    return SplitLines(text);
}

bool RetrievedMessage::isCardMessage() const
{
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

RetrievedMessage ParseRetrievedMessage(const QByteArray& raw)
{
    initGMime();
    RetrievedMessage result;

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
    if (findHeader(object, "From")) {
        result.from = decodedHeader(object, "From");
    } else {
        // Without a From header the first header line stands in for it, from its 6th character.
        const qsizetype end = raw.indexOf('\n');
        result.from = raw.left(end < 0 ? raw.size() : end).mid(5, 72);
        if (result.from.endsWith('\r'))
            result.from.chop(1);
    }
    result.date = rawHeader(object, "Date");
    result.messageId = rawHeader(object, "Message-ID");
    if (GMimeObject* body = g_mime_message_get_mime_part(message.get()))
        collectText(body, true, result.text);
    return result;
}
