/*
 * Turns a card's kept data, its own vCard and the list of its origins, into JSON bytes and back,
 * and words an origin for the user. Writing goes from toBytes through toJson for each origin;
 * reading goes from FromBytes through originOf, which must know the same keys. Both directions
 * share one table of kind words and one format number, so a change to either affects files already
 * written. Reading throws VelmoraError on a format or kind it does not know.
 */
#include "cardbox/keptcontact.h"

#include "cardrecord/error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <array>

namespace {

constexpr int Format = 1;

// Read both ways: KindWord looks up the word for a kind, originOf the kind for a word. A kind
// without an entry here would be written as an empty word, which originOf then refuses.
const std::array<std::pair<CardOrigin::Kind, const char*>, 5> KindWords{{{CardOrigin::Kind::Mail, "mail"},
                                                                         {CardOrigin::Kind::Scan, "scan"},
                                                                         {CardOrigin::Kind::Sync, "sync"},
                                                                         {CardOrigin::Kind::Import, "import"},
                                                                         {CardOrigin::Kind::Edit, "edit"}}};

// Times are stored in UTC with milliseconds: 10:00 at +08:00 is written as 02:00 with a Z. An
// invalid time becomes an empty text, which timeOf turns back into an invalid one.
QString timeText(const QDateTime& when)
{
    return when.isValid() ? when.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QDateTime timeOf(const QJsonValue& value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

QJsonObject toJson(const CardOrigin& o)
{
    QJsonObject json{{QStringLiteral("kind"), CardOrigin::KindWord(o.kind)}, {QStringLiteral("at"), timeText(o.at)}};
    // Empty values are left out; originOf reads a missing key as an empty text or an invalid time,
    // so nothing is lost.
    const auto put = [&json](const char* key, const QString& value) {
        if (!value.isEmpty())
            json.insert(QLatin1String(key), value);
    };
    put("from", o.from);
    put("sent", timeText(o.sent));
    put("messageId", o.messageId);
    put("file", o.file);
    put("book", o.book);
    put("href", o.href);
    put("picture", o.picture);
    if (o.updated)
        json.insert(QStringLiteral("updated"), true);
    return json;
}

CardOrigin originOf(const QJsonObject& json)
{
    CardOrigin o;
    const QString kind = json.value(QStringLiteral("kind")).toString();
    bool known = false;
    for (const auto& [k, word] : KindWords)
        if (kind == QLatin1String(word)) {
            o.kind = k;
            known = true;
        }
    // Without this check an unknown word would pass as Import, the default kind.
    if (!known)
        throw VelmoraError(QStringLiteral("来源的种类“%1”不认识").arg(kind));
    o.at = timeOf(json.value(QStringLiteral("at")));
    o.from = json.value(QStringLiteral("from")).toString();
    o.sent = timeOf(json.value(QStringLiteral("sent")));
    o.messageId = json.value(QStringLiteral("messageId")).toString();
    o.updated = json.value(QStringLiteral("updated")).toBool();
    o.file = json.value(QStringLiteral("file")).toString();
    o.book = json.value(QStringLiteral("book")).toString();
    o.href = json.value(QStringLiteral("href")).toString();
    o.picture = json.value(QStringLiteral("picture")).toString();
    return o;
}

bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The conversion to QString is what runs the decoder, so hasError means something only after
    // it, though the text itself is not used further.
    const QString text = utf8.decode(bytes);
    return !utf8.hasError() && !bytes.contains('\0');
}

} // namespace

CardOrigin CardOrigin::Of(Kind kind)
{
    CardOrigin origin;
    origin.kind = kind;
    origin.at = QDateTime::currentDateTimeUtc();
    return origin;
}

QString CardOrigin::KindWord(Kind kind)
{
    for (const auto& [k, word] : KindWords)
        if (k == kind)
            return QString::fromLatin1(word);
    return {};
}

QString CardOrigin::describe() const
{
    // A mail's own date goes before the time of arrival; origins without a sent time show the
    // latter.
    const QString when = (sent.isValid() ? sent : at).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    switch (kind) {
    case Kind::Mail:
        // Both values go in with one arg call, so a %2 inside the sender's text is not taken for a
        // placeholder.
        return QStringLiteral("邮件（%1，%2）").arg(from, when);
    case Kind::Scan:
        return QStringLiteral("扫描（%1，%2）").arg(picture, when);
    case Kind::Sync:
        return QStringLiteral("通讯录同步（%1，%2）").arg(book, when);
    case Kind::Import:
        return QStringLiteral("导入（%1，%2）").arg(file, when);
    case Kind::Edit:
        break;
    }
    return QStringLiteral("在这里编辑（%1）").arg(when);
}

bool CardOrigin::operator==(const CardOrigin& o) const
{
    return kind == o.kind && at == o.at && from == o.from && sent == o.sent && messageId == o.messageId &&
           updated == o.updated && file == o.file && book == o.book && href == o.href && picture == o.picture;
}

const CardOrigin* KeptContact::lastMail() const
{
    // Origins are held oldest first, so the search runs from the end. The pointer returned points
    // into the list and holds only while that is unchanged.
    for (auto it = origins.crbegin(); it != origins.crend(); ++it)
        if (it->kind == CardOrigin::Kind::Mail)
            return &*it;
    return nullptr;
}

QByteArray KeptContact::toBytes() const
{
    QJsonObject root{{QStringLiteral("format"), Format}};
    if (isUtf8(vcard))
        root.insert(QStringLiteral("vcard"), QString::fromUtf8(vcard));
    else
        root.insert(QStringLiteral("vcardBase64"), QString::fromLatin1(vcard.toBase64()));
    QJsonArray list;
    for (const CardOrigin& origin : origins)
        list.append(toJson(origin));
    root.insert(QStringLiteral("origins"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

KeptContact KeptContact::FromBytes(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw VelmoraError(QStringLiteral("不是有效的 JSON（%1）").arg(error.errorString()));
    const QJsonObject root = document.object();
    // A missing format reads as 0 and is refused too.
    if (root.value(QStringLiteral("format")).toInt() != Format)
        throw VelmoraError(QStringLiteral("格式 %1 不认识").arg(root.value(QStringLiteral("format")).toInt()));
    KeptContact kept;
    if (root.contains(QStringLiteral("vcardBase64")))
        kept.vcard = QByteArray::fromBase64(root.value(QStringLiteral("vcardBase64")).toString().toLatin1());
    else
        kept.vcard = root.value(QStringLiteral("vcard")).toString().toUtf8();
    // One origin that cannot be read fails the whole file; a missing list gives no origins.
    for (const QJsonValue& origin : root.value(QStringLiteral("origins")).toArray())
        kept.origins.append(originOf(origin.toObject()));
    return kept;
}
