// GMime first: its GLib headers use "signals" as a name, which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "cardmail/mailaddress.h"

#include "cardmail/rfc2047.h"
#include "cardrecord/gbk.h"

namespace {

void ensureGMime()
{
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
}

void collect(InternetAddressList* list, QList<MailAddress>& out)
{
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* entry = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(entry)) {
            collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(entry)), out);
            continue;
        }
        const char* name = internet_address_get_name(entry);
        const char* address = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry));
        out.append({Gbk::fromUnicode(QString::fromUtf8(name ? name : "")),
                    Gbk::fromUnicode(QString::fromUtf8(address ? address : ""))});
    }
}

// The full-width separators of a Chinese input method turned into ",", quoted names and angle
// brackets left alone.
QString withAsciiSeparators(QString text)
{
    bool quoted = false;
    bool angle = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\' && quoted) {
            ++i; // the escaped character stays as it is
        } else if (c == u'"' && !angle) {
            quoted = !quoted;
        } else if (!quoted && (c == u'<' || c == u'>')) {
            angle = c == u'<';
        } else if (!quoted && !angle && (c == u'\uFF0C' || c == u'\u3001' || c == u'\uFF1B')) {
            // A list separator: "；" too (an ASCII ";" would end a group).
            text[i] = u',';
        }
    }
    return text;
}

} // namespace

QList<MailAddress> parseAddressList(const QByteArray& gbk)
{
    ensureGMime();
    QList<MailAddress> out;
    const QByteArray utf8 = withAsciiSeparators(Gbk::toUnicode(gbk)).toUtf8();
    InternetAddressList* list = internet_address_list_parse(nullptr, utf8.constData());
    if (!list)
        return out;
    collect(list, out);
    g_object_unref(list);
    return out;
}

QByteArray formatAddress(const MailAddress& mailbox)
{
    const QByteArray angle = '<' + mailbox.address + '>';
    if (mailbox.name.isEmpty())
        return mailbox.address;
    if (Rfc2047::needsEncoding(mailbox.name))
        return Rfc2047::encodeWords(mailbox.name) + ' ' + angle;
    QByteArray quoted = mailbox.name;
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + quoted + "\" " + angle;
}
