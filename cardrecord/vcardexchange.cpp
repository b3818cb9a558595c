#include "cardrecord/vcardexchange.h"

#include "cardrecord/error.h"
#include "cardrecord/gbk.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QUuid>

#include <algorithm>
#include <array>
#include <optional>

namespace VCard {
namespace {

// Control characters have no place in a vCard value (a line break is escaped).
QString withoutControls(QString value)
{
    static const QRegularExpression controls(QStringLiteral("[\\x00-\\x09\\x0b-\\x1f\\x7f]"));
    return value.remove(controls);
}

// ---- Writing ----

QString text(const QByteArray& cardBytes)
{
    return Gbk::toUnicode(cardBytes);
}

// RFC 6350 §3.4 (and RFC 2426 §4): backslash, comma, semicolon and line breaks escaped.
QString escaped(QString value)
{
    value.replace(u'\\', QStringLiteral("\\\\"));
    value.replace(u',', QStringLiteral("\\,"));
    value.replace(u';', QStringLiteral("\\;"));
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\\n"));
    value.replace(u'\n', QStringLiteral("\\n"));
    return value;
}

// RFC 2045 §6.7 quoted-printable of the value's bytes, on one line: readers of 2.1 (vobject among
// them) do not all join "=" soft breaks, and a value is short.
QByteArray quotedPrintable(const QByteArray& bytes)
{
    QByteArray out;
    for (const char ch : bytes) {
        const auto c = quint8(ch);
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ')
            out += ch;
        else
            out += "=" + QByteArray(1, ch).toHex().toUpper();
    }
    return out;
}

bool isAscii(const QString& value)
{
    return std::all_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 0x80; });
}

class Writer {
public:
    explicit Writer(const WriteOptions& options) : m_options(options) {}

    // One property; components are joined by ";" after each is escaped.
    // An empty property is left out unless the version requires it (N in 2.1 and 3.0, FN).
    void add(const QString& name, const QString& params, const QStringList& components, bool required = false)
    {
        if (!required &&
            std::all_of(components.begin(), components.end(), [](const QString& c) { return c.isEmpty(); }))
            return;
        QStringList values;
        for (QString component : components) {
            // Control characters have no place in a vCard value (a line break is escaped below).
            component = withoutControls(component);
            // 2.1 keeps its line breaks in quoted-printable; its commas are escaped as in 3.0,
            // since readers such as vobject take a bare comma as a list separator.
            values << (m_options.version == Version::V21 ? QString(component)
                                                               .replace(u'\\', QStringLiteral("\\\\"))
                                                               .replace(u',', QStringLiteral("\\,"))
                                                               .replace(u';', QStringLiteral("\\;"))
                                                         : escaped(component));
        }
        const QString value = values.join(u';');
        QByteArray head = name.toLatin1() + params.toLatin1();
        QByteArray bytes;
        const bool gb18030 = m_options.charset == Charset::Gb18030 && m_options.version != Version::V40;
        if (m_options.version == Version::V21 && (!isAscii(value) || value.contains(u'\n'))) {
            // 2.1 has no escape for a line break and folds only at blanks: quoted-printable keeps
            // both the lines and the bytes of any charset.
            head += gb18030 ? ";CHARSET=GB18030;ENCODING=QUOTED-PRINTABLE" : ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE";
            const QByteArray raw = gb18030 ? QStringEncoder("GB18030").encode(value) : value.toUtf8();
            m_lines += head + ':' + quotedPrintable(raw) + "\r\n";
            return;
        }
        if (gb18030 && !isAscii(value)) {
            head += ";CHARSET=GB18030";
            QStringEncoder encoder("GB18030");
            bytes = encoder.encode(value);
        } else {
            bytes = value.toUtf8();
        }
        m_lines += fold(head + ':' + bytes);
    }

    QByteArray finish() const { return m_lines; }

private:
    // RFC 6350 §3.2: lines longer than 75 octets go on after CR LF and a blank, never inside a
    // character.
    QByteArray fold(const QByteArray& line) const
    {
        if (m_options.compact || m_options.version == Version::V21 || line.size() <= 75)
            return line + "\r\n";
        QByteArray out;
        qsizetype start = 0;
        qsizetype limit = 75;
        while (line.size() - start > limit) {
            qsizetype cut = start + limit;
            if (m_options.charset == Charset::Gb18030) {
                qsizetype i = start;
                while (i < line.size()) {
                    const qsizetype next = i + Gbk::CharacterLength(line, i);
                    if (next > start + limit)
                        break;
                    i = next;
                }
                cut = i;
            } else {
                while (cut > start && (quint8(line[cut]) & 0xC0) == 0x80)
                    --cut; // a UTF-8 continuation byte: the character starts earlier
            }
            out += line.mid(start, cut - start) + "\r\n ";
            start = cut;
            limit = 74; // the blank takes one octet of the next line
        }
        return out + line.mid(start) + "\r\n";
    }

    const WriteOptions& m_options;
    QByteArray m_lines;
};

QString typeParam(const WriteOptions& options, const char* types)
{
    const QString words = QString::fromLatin1(types);
    switch (options.version) {
    case Version::V21:
        return u';' + QString(words).replace(u',', u';');
    case Version::V40:
        return QStringLiteral(";TYPE=") + words.toLower();
    case Version::V30:
        break;
    }
    return QStringLiteral(";TYPE=") + words;
}

QString notesOf(const TmsVCard& card)
{
    QStringList parts;
    const auto add = [&](const QString& label, const QByteArrayList& lines) {
        if (lines.isEmpty())
            return;
        QStringList text;
        for (const QByteArray& line : lines)
            text << Gbk::toUnicode(line);
        parts << label + text.join(u'\n');
    };
    add(PersonNoteLabel, card.Identification.PersonComment);
    add(CompanyNoteLabel, card.BusinessInfo.CompanyComment);
    add(ExperienceLabel, card.ExplanatoryInfo.Comment);
    return parts.join(u'\n');
}

// ---- Reading ----

struct Property {
    int line = 0;
    QByteArray name;                             // upper case, without group
    QList<QPair<QByteArray, QByteArray>> params; // upper-case names; TYPE split into single words
    QByteArray value;                            // raw bytes after the colon
    bool has(const QByteArray& key, const QByteArray& value) const
    {
        return std::any_of(params.begin(), params.end(), [&](const auto& p) {
            return p.first == key && p.second.compare(value, Qt::CaseInsensitive) == 0;
        });
    }
    QByteArray param(const QByteArray& key) const
    {
        for (const auto& p : params)
            if (p.first == key)
                return p.second;
        return {};
    }
    bool type(const char* word) const { return has("TYPE", word); }
};

[[noreturn]] void fail(int line, const QString& what)
{
    throw VelmoraError(QStringLiteral("vCard 第 %1 行有误：%2").arg(line).arg(what));
}

// Splits outside double quotes.
QList<QByteArray> splitOutsideQuotes(const QByteArray& text, char separator)
{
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

Property parseLine(const QByteArray& logical, int lineNumber)
{
    // The colon that ends the name and parameters is the first one outside quotes.
    qsizetype colon = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < logical.size(); ++i) {
        if (logical[i] == '"')
            quoted = !quoted;
        if (logical[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon <= 0)
        fail(lineNumber, QStringLiteral("缺少“名称:值”中的冒号"));
    Property p;
    p.line = lineNumber;
    p.value = logical.mid(colon + 1);
    QList<QByteArray> head = splitOutsideQuotes(logical.left(colon), ';');
    QByteArray name = head.takeFirst().trimmed().toUpper();
    if (const qsizetype dot = name.lastIndexOf('.'); dot >= 0)
        name = name.mid(dot + 1); // a group prefix ("item1.EMAIL")
    if (name.isEmpty())
        fail(lineNumber, QStringLiteral("属性没有名称"));
    p.name = name;
    for (const QByteArray& param : head) {
        const qsizetype eq = param.indexOf('=');
        const QByteArray key = eq < 0 ? QByteArray("TYPE") : param.left(eq).trimmed().toUpper();
        QByteArray value = eq < 0 ? param.trimmed() : param.mid(eq + 1).trimmed();
        // 2.1 writes encodings and charsets bare as well ("QUOTED-PRINTABLE").
        if (eq < 0 && (value.compare("QUOTED-PRINTABLE", Qt::CaseInsensitive) == 0 ||
                       value.compare("BASE64", Qt::CaseInsensitive) == 0)) {
            p.params.append({"ENCODING", value.toUpper()});
            continue;
        }
        for (QByteArray word : splitOutsideQuotes(value, ',')) {
            word = word.trimmed();
            if (word.startsWith('"') && word.endsWith('"') && word.size() >= 2)
                word = word.mid(1, word.size() - 2);
            for (const QByteArray& single : splitOutsideQuotes(word, ','))
                p.params.append({key, key == "TYPE" ? single.trimmed().toUpper() : single.trimmed()});
        }
    }
    return p;
}

QByteArray decodeQuotedPrintable(const QByteArray& value)
{
    QByteArray out;
    for (qsizetype i = 0; i < value.size(); ++i) {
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
    if (!charset.isEmpty() && upper != "UTF-8" && upper != "UTF8") {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? Gbk::toUnicode(bytes) : text;
}

// RFC 6350 §3.4: "\n", "\N", "\,", "\;", "\\".
QString unescaped(const QString& value)
{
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

// The components of a structured value (N, ADR, ORG), split at semicolons that are not escaped.
QStringList components(const QString& value)
{
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            current += value[i];
            current += value[++i];
        } else if (value[i] == u';') {
            parts << unescaped(current);
            current.clear();
        } else {
            current += value[i];
        }
    }
    parts << unescaped(current);
    return parts;
}

QString valueText(const Property& p)
{
    QByteArray bytes = p.value;
    if (p.has("ENCODING", "QUOTED-PRINTABLE"))
        bytes = decodeQuotedPrintable(bytes);
    return decodeCharset(bytes, p.param("CHARSET"));
}

// A value as the card keeps it: without control characters and blanks around it.
QByteArray cardBytes(const QString& value)
{
    return Gbk::fromUnicode(withoutControls(value).trimmed());
}

QByteArrayList cardLines(const QString& value)
{
    QByteArrayList lines;
    for (const QString& line : value.split(u'\n'))
        lines << Gbk::fromUnicode(line);
    return lines;
}

// The three notes back from their labels; a note without them is the person's note.
void readNotes(TmsVCard& card, const QString& note)
{
    const QList<QPair<QString, QByteArrayList*>> labels{{PersonNoteLabel, &card.Identification.PersonComment},
                                                        {CompanyNoteLabel, &card.BusinessInfo.CompanyComment},
                                                        {ExperienceLabel, &card.ExplanatoryInfo.Comment}};
    QByteArrayList* target = &card.Identification.PersonComment;
    QStringList collected;
    const auto flush = [&] {
        if (!collected.isEmpty())
            *target += cardLines(collected.join(u'\n'));
        collected.clear();
    };
    for (const QString& line : note.split(u'\n')) {
        bool labelled = false;
        for (const auto& [label, list] : labels) {
            if (line.startsWith(label)) {
                flush();
                target = list;
                collected << line.mid(label.size());
                labelled = true;
                break;
            }
        }
        if (!labelled)
            collected << line;
    }
    flush();
}

void readPhone(TmsVCard& card, const Property& p)
{
    // Whatever hides in front of "tel:" goes first, so that the number reads the same every time.
    QString number = withoutControls(unescaped(valueText(p))).trimmed();
    // VALUE=uri (4.0); no number begins with "tel:" itself, so every such prefix goes.
    while (number.startsWith(QStringLiteral("tel:"), Qt::CaseInsensitive))
        number = number.mid(4).trimmed();
    TmsTelecomInfo& t = card.TelecomInfo;
    const std::array<TmsPhoneRec*, 5> phones{&t.Phone1, &t.Phone2, &t.Phone3, &t.Phone4, &t.Phone5};
    const bool fax = p.type("FAX");
    const bool work = p.type("WORK");
    int slot = -1;
    if (p.type("CELL"))
        slot = 0;
    else if (fax)
        slot = work ? 4 : 2;
    else if (work)
        slot = 3;
    else if (p.type("HOME") || p.type("VOICE"))
        slot = 1;
    if (slot < 0 || !phones[size_t(slot)]->Number.isEmpty()) {
        const auto free =
            std::find_if(phones.begin(), phones.end(), [](auto* phone) { return phone->Number.isEmpty(); });
        if (free == phones.end())
            return;
        slot = int(free - phones.begin());
    }
    TmsPhoneRec& phone = *phones[size_t(slot)];
    phone.Number = cardBytes(number);
    // The kind of the slot it went to, so that the card text brings it back there.
    phone.Attributes = PhoneSlotKind(slot);
    if (p.type("PREF"))
        phone.Attributes.set(mstPreferred);
}

void readAddress(TmsVCard& card, const Property& p)
{
    TmsDeliveryInfo& d = card.DeliveryInfo;
    TmsAddressRec* slot = p.type("WORK") ? &d.Address2 : &d.Address1;
    const auto empty = [](const TmsAddressRec& a) {
        return a.ExtendedAddress.isEmpty() && a.Locality.isEmpty() && a.Region.isEmpty() && a.PostalCode.isEmpty() &&
               a.Country.isEmpty() && a.Street.isEmpty() && a.POAddress.isEmpty();
    };
    if (!p.type("WORK") && !p.type("HOME") && !empty(*slot))
        slot = &d.Address2;
    QStringList c = components(valueText(p));
    while (c.size() < 7)
        c << QString();
    // PO box; extended address; street; locality; region; postal code; country. The editor shows
    // the street as its address; the extended part is kept beside it.
    slot->Attributes.set(slot == &d.Address1 ? msaHome : msaWork);
    slot->POAddress = cardBytes(c[0]);
    slot->Street = cardBytes(c[1]);
    slot->ExtendedAddress = cardBytes(c[2]);
    slot->Locality = cardBytes(c[3]);
    slot->Region = cardBytes(c[4]);
    slot->PostalCode = cardBytes(c[5]);
    slot->Country = cardBytes(c[6]);
}

void readProperty(TmsVCard& card, const Property& p)
{
    TmsTelecomInfo& t = card.TelecomInfo;
    if (p.name == "FN") {
        card.Identification.FormattedName = cardBytes(unescaped(valueText(p)));
    } else if (p.name == "N") {
        QStringList c = components(valueText(p));
        while (c.size() < 5)
            c << QString();
        TmsNameRec& n = card.Identification.Name;
        n.FamilyName = cardBytes(c[0]);
        n.GivenName = cardBytes(QString(c[1] + u' ' + c[2]).trimmed());
        // The honorific: a prefix ("Mr.", "先生" as Velmora writes it), else a suffix.
        n.AdditionalNames = cardBytes(c[3].isEmpty() ? c[4] : c[3]);
    } else if (p.name == "TEL") {
        readPhone(card, p);
    } else if (p.name == "EMAIL") {
        TmsEmailRec* slot = p.type("WORK") ? &t.Email2 : &t.Email1;
        if (!slot->Address.isEmpty())
            slot = t.Email1.Address.isEmpty() ? &t.Email1 : t.Email2.Address.isEmpty() ? &t.Email2 : nullptr;
        if (slot) {
            slot->Address = cardBytes(unescaped(valueText(p)));
            // The company's address says so in the card text, or it would come back as the first.
            if (slot == &t.Email2)
                slot->EmailType = mseCompany;
        }
    } else if (p.name == "URL") {
        QByteArray& slot = p.type("WORK") ? card.ExplanatoryInfo.URL2 : card.ExplanatoryInfo.URL1;
        QByteArray& target = slot.isEmpty()                        ? slot
                             : card.ExplanatoryInfo.URL1.isEmpty() ? card.ExplanatoryInfo.URL1
                                                                   : card.ExplanatoryInfo.URL2;
        if (target.isEmpty())
            target = cardBytes(unescaped(valueText(p)));
    } else if (p.name == "ADR") {
        readAddress(card, p);
    } else if (p.name == "ORG") {
        // The company and its unit; further units go with the unit.
        const QStringList c = components(valueText(p));
        for (const CardFieldSpec& field : CardFieldRegistry())
            if (field.vcard && QByteArrayView(field.vcard) == "ORG")
                *field.text(card) = cardBytes(field.component == 0 ? c.value(0) : c.mid(1).join(u' '));
    } else if (p.name == "TITLE") {
        card.BusinessInfo.Title = cardBytes(unescaped(valueText(p)));
    } else if (p.name == "ROLE") {
        card.BusinessInfo.Role = cardBytes(unescaped(valueText(p)));
    } else if (p.name == "NOTE") {
        readNotes(card, unescaped(valueText(p)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
}

// The logical lines of the bytes: folded lines joined (CR LF or LF and a blank), quoted-printable
// soft breaks joined, with the number of the physical line each starts on.
QList<QPair<int, QByteArray>> logicalLines(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QList<QPair<int, QByteArray>> lines;
    const QList<QByteArray> physical = bytes.split('\n');
    for (int i = 0; i < physical.size(); ++i) {
        QByteArray line = physical[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (!lines.isEmpty() && !line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            lines.last().second += line.mid(1);
            continue;
        }
        // A quoted-printable value that ends in "=" goes on on the next line as it stands.
        // (Only when the encoding is among the parameters, not merely in the value.)
        if (!lines.isEmpty() && lines.last().second.endsWith('=') &&
            lines.last().second.left(lines.last().second.indexOf(':')).toUpper().contains("QUOTED-PRINTABLE")) {
            lines.last().second.chop(1);
            lines.last().second += line;
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        lines.append({i + 1, line});
    }
    return lines;
}

} // namespace

QString DerivedUid(const TmsVCard& card)
{
    // A fixed namespace of our own (RFC 4122 §4.3), so that the same card gives the same UUID. The
    // fields count by their text, not their bytes: bytes no charset reads come back from a vCard
    // as other bytes of the same text.
    static const QUuid ns(QStringLiteral("{6b1f0c9e-5d1a-4c8e-9f57-7a3c2e1d0b44}"));
    const TmsNameRec& n = card.Identification.Name;
    const TmsTelecomInfo& t = card.TelecomInfo;
    // As the vCard carries them: without control characters.
    const auto text = [](const QByteArray& bytes) { return withoutControls(Gbk::toUnicode(bytes)); };
    // FN as the vCard writes it: from the names, or the company, when the card has none.
    QString formatted = text(card.Identification.FormattedName);
    if (formatted.isEmpty())
        formatted = QString(text(n.FamilyName) + text(n.GivenName)).trimmed();
    if (formatted.isEmpty())
        formatted = text(card.BusinessInfo.Company.Name);
    QStringList identity{formatted, text(n.FamilyName), text(n.GivenName), text(card.BusinessInfo.Company.Name)};
    for (const TmsEmailRec* email : {&t.Email1, &t.Email2})
        identity << text(email->Address).trimmed().toLower();
    for (const TmsPhoneRec* phone : {&t.Phone1, &t.Phone2, &t.Phone3, &t.Phone4, &t.Phone5}) {
        QString digits;
        for (const QChar c : text(phone->Number))
            if ((c >= u'0' && c <= u'9') || c == u'+')
                digits += c;
        identity << digits;
    }
    return QStringLiteral("urn:uuid:") +
           QUuid::createUuidV5(ns, identity.join(QChar(0x1f)).toUtf8()).toString(QUuid::WithoutBraces);
}

QString ProductId()
{
    return QStringLiteral("-//Velmora//Velmora %1//ZH").arg(QStringLiteral(VELMORA_VERSION));
}

namespace {

// RFC 3966: a tel URI holds no blanks; "+", digits and the visual separators "-", ".", "(", ")"
// make one. Anything else (an extension in words, letters) stays a text value.
std::optional<QString> telUri(const QString& number)
{
    QString uri;
    for (const QChar c : number) {
        if (c == u' ' || c == u'\t' || c == QChar(0x3000))
            continue;
        if (!(c.isDigit() && c.unicode() < 0x80) && c != u'+' && c != u'-' && c != u'.' && c != u'(' && c != u')')
            return std::nullopt;
        uri += c;
    }
    if (!std::any_of(uri.begin(), uri.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    return QStringLiteral("tel:") + uri;
}

QString revisionText(const QDateTime& when, Version version)
{
    const QDateTime utc = when.toUTC();
    // RFC 2426 §3.6.4 shows the extended form, RFC 6350 §6.7.4 the basic one.
    return utc.toString(version == Version::V30 ? QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")
                                                : QStringLiteral("yyyyMMddTHHmmssZ"));
}

} // namespace

namespace {

// N, FN, ORG, TITLE and ROLE.
void writeIdentity(Writer& w, const TmsVCard& card, const WriteOptions& options)
{
    const TmsNameRec& n = card.Identification.Name;
    QString formatted = text(card.Identification.FormattedName);
    if (formatted.isEmpty())
        formatted = QString(text(n.FamilyName) + text(n.GivenName)).trimmed();
    if (formatted.isEmpty())
        formatted = text(card.BusinessInfo.Company.Name);
    w.add(QStringLiteral("N"), QString(),
          {text(n.FamilyName), text(n.GivenName), QString(), text(n.AdditionalNames), QString()},
          options.version != Version::V40);
    w.add(QStringLiteral("FN"), QString(), {formatted}, true);
    const TmsBusinessInfo& b = card.BusinessInfo;
    QStringList organisation(2);
    TmsVCard fields = card; // the registry's accessors give a card's fields to change as well
    for (const CardFieldSpec& field : CardFieldRegistry())
        if (field.vcard && QByteArrayView(field.vcard) == "ORG")
            organisation[field.component] = text(*field.text(fields));
    w.add(QStringLiteral("ORG"), QString(), organisation);
    w.add(QStringLiteral("TITLE"), QString(), {text(b.Title)});
    w.add(QStringLiteral("ROLE"), QString(), {text(b.Role)});
}

// TEL of each phone slot with its kind, and the two EMAILs.
void writeTelecom(Writer& w, const TmsTelecomInfo& t, const WriteOptions& options)
{
    const QList<QPair<const TmsPhoneRec*, const char*>> phones{{&t.Phone1, "CELL"},
                                                               {&t.Phone2, "HOME,VOICE"},
                                                               {&t.Phone3, "HOME,FAX"},
                                                               {&t.Phone4, "WORK,VOICE"},
                                                               {&t.Phone5, "WORK,FAX"}};
    for (const auto& [phone, types] : phones) {
        const std::optional<QString> uri =
            options.version == Version::V40 ? telUri(text(phone->Number)) : std::optional<QString>();
        if (uri)
            w.add(QStringLiteral("TEL"), QStringLiteral(";VALUE=uri") + typeParam(options, types), {*uri});
        else
            w.add(QStringLiteral("TEL"), typeParam(options, types), {text(phone->Number)});
    }
    w.add(QStringLiteral("EMAIL"), typeParam(options, options.version == Version::V40 ? "HOME" : "INTERNET,HOME"),
          {text(t.Email1.Address)});
    w.add(QStringLiteral("EMAIL"), typeParam(options, options.version == Version::V40 ? "WORK" : "INTERNET,WORK"),
          {text(t.Email2.Address)});
}

} // namespace

QByteArray Write(const TmsVCard& card, const WriteOptions& options)
{
    Writer w(options);
    const char* version = options.version == Version::V21 ? "2.1" : options.version == Version::V40 ? "4.0" : "3.0";
    QByteArray out = "BEGIN:VCARD\r\nVERSION:" + QByteArray(version) + "\r\n";
    if (!options.compact && options.version != Version::V21)
        w.add(QStringLiteral("PRODID"), QString(), {ProductId()});
    writeIdentity(w, card, options);
    writeTelecom(w, card.TelecomInfo, options);
    const auto address = [&](const TmsAddressRec& a, const char* types) {
        w.add(QStringLiteral("ADR"), typeParam(options, types),
              {text(a.POAddress), text(a.Street), text(a.ExtendedAddress), text(a.Locality), text(a.Region),
               text(a.PostalCode), text(a.Country)});
    };
    address(card.DeliveryInfo.Address1, "HOME");
    address(card.DeliveryInfo.Address2, "WORK");
    const auto web = [](const QByteArray& url) { return IsWebAddress(url) ? text(url.trimmed()) : QString(); };
    w.add(QStringLiteral("URL"), typeParam(options, "HOME"), {web(card.ExplanatoryInfo.URL1)});
    w.add(QStringLiteral("URL"), typeParam(options, "WORK"), {web(card.ExplanatoryInfo.URL2)});
    if (options.withNotes)
        w.add(QStringLiteral("NOTE"), QString(), {notesOf(card)});
    if (!options.compact) {
        w.add(QStringLiteral("UID"), QString(), {options.uid.isEmpty() ? DerivedUid(card) : options.uid});
        if (options.revision.isValid())
            w.add(QStringLiteral("REV"), QString(), {revisionText(options.revision, options.version)});
    }
    return out + w.finish() + "END:VCARD\r\n";
}

QList<TmsVCard> Read(const QByteArray& bytes)
{
    QList<TmsVCard> cards;
    std::optional<TmsVCard> open;
    int openedAt = 0;
    for (const auto& [number, line] : logicalLines(bytes)) {
        const Property p = parseLine(line, number);
        const QByteArray value = p.value.trimmed().toUpper();
        if (p.name == "BEGIN" && value == "VCARD") {
            if (open)
                fail(number, QStringLiteral("上一张 vCard（第 %1 行）还没有 END:VCARD").arg(openedAt));
            open.emplace();
            openedAt = number;
        } else if (p.name == "END" && value == "VCARD") {
            if (!open)
                fail(number, QStringLiteral("END:VCARD 之前没有 BEGIN:VCARD"));
            cards.append(*open);
            open.reset();
        } else if (!open) {
            fail(number, QStringLiteral("BEGIN:VCARD 之前有别的内容"));
        } else if (p.name != "BEGIN" && p.name != "END") {
            readProperty(*open, p);
        }
    }
    if (open)
        fail(openedAt, QStringLiteral("这张 vCard 没有 END:VCARD"));
    if (cards.isEmpty())
        throw VelmoraError(QStringLiteral("文件里没有 vCard（BEGIN:VCARD … END:VCARD）"));
    return cards;
}

bool LooksLikeVCard(const QByteArray& bytes)
{
    QByteArray start = bytes.left(64);
    if (start.startsWith("\xEF\xBB\xBF"))
        start.remove(0, 3);
    return start.trimmed().toUpper().startsWith("BEGIN:VCARD");
}

} // namespace VCard
