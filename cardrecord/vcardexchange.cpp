#include "cardrecord/vcardexchange.h"

#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcardsource.h"

#include <QStringEncoder>
#include <QUuid>

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>

namespace VCard {
namespace {

using Source::Property;
using Source::WithoutControls;

// The places of the card that a vCard property fills, in the order a card is written.
enum class Slot {
    None,
    Name,
    Formatted,
    Organisation,
    Title,
    Role,
    Phone1,
    Phone2,
    Phone3,
    Phone4,
    Phone5,
    Email1,
    Email2,
    Address1,
    Address2,
    Url1,
    Url2,
    Note
};
constexpr int SlotCount = int(Slot::Note) + 1;
using Slots = std::bitset<SlotCount>;

bool isPhone(Slot slot)
{
    return slot >= Slot::Phone1 && slot <= Slot::Phone5;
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

    // One property; components are joined by ";" after each is escaped. An empty property is left
    // out unless the version requires it (N in 2.1 and 3.0, FN). A group keeps a label on it.
    void add(const QString& name, const QString& params, const QStringList& components, bool required = false,
             const QByteArray& group = {})
    {
        if (!required &&
            std::all_of(components.begin(), components.end(), [](const QString& c) { return c.isEmpty(); }))
            return;
        QStringList values;
        for (const QString& component : components)
            values << escapedFor(WithoutControls(component));
        const QString value = values.join(u';');
        QByteArray head = (group.isEmpty() ? QByteArray() : group + '.') + name.toLatin1() + params.toLatin1();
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
            m_lines += fold(head + ':' + QByteArray(encoder.encode(value)), true);
        } else {
            m_lines += fold(head + ':' + value.toUtf8(), false);
        }
    }

    // A property of the source, as it came.
    void addRaw(const Property& p) { m_lines += fold(p.raw, p.gbCharset()); }

    QByteArray finish() const { return m_lines; }

private:
    // 2.1 keeps its line breaks in quoted-printable; its commas are escaped as in 3.0, since
    // readers such as vobject take a bare comma as a list separator.
    QString escapedFor(QString component) const
    {
        if (m_options.version != Version::V21)
            return escaped(component);
        return component.replace(u'\\', QStringLiteral("\\\\"))
            .replace(u',', QStringLiteral("\\,"))
            .replace(u';', QStringLiteral("\\;"));
    }

    // RFC 6350 §3.2: lines longer than 75 octets go on after CR LF and a blank, never inside a
    // character (of GB18030 when the line's bytes are, else of UTF-8).
    QByteArray fold(const QByteArray& line, bool gb) const
    {
        if (m_options.compact || m_options.version == Version::V21 || line.size() <= 75)
            return line + "\r\n";
        QByteArray out;
        out.reserve(line.size() + line.size() / 24 + 2);
        qsizetype start = 0;
        qsizetype limit = 75;
        while (line.size() - start > limit) {
            qsizetype cut = start + limit;
            if (gb) {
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
            out += QByteArrayView(line).sliced(start, cut - start);
            out += "\r\n ";
            start = cut;
            limit = 74; // the blank takes one octet of the next line
        }
        out += QByteArrayView(line).sliced(start);
        return out + "\r\n";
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

// The three notes in one NOTE, each after its label so that an import splits them back; the
// person's note alone needs none (a note without labels is the person's).
QString notesOf(const TmsVCard& card)
{
    const QList<QPair<QString, const QByteArrayList*>> notes{{PersonNoteLabel, &card.Identification.PersonComment},
                                                             {CompanyNoteLabel, &card.BusinessInfo.CompanyComment},
                                                             {ExperienceLabel, &card.ExplanatoryInfo.Comment}};
    // A note of nothing but blanks and control characters is no note: written as "NOTE:" it
    // would read back as none.
    const auto textOf = [](const QByteArrayList& lines) {
        QStringList text;
        for (const QByteArray& line : lines)
            text << Gbk::toUnicode(line);
        const QString joined = text.join(u'\n');
        return WithoutControls(joined).trimmed().isEmpty() ? QString() : joined;
    };
    const bool personOnly =
        std::none_of(notes.begin() + 1, notes.end(), [&](auto& n) { return !textOf(*n.second).isEmpty(); });
    QStringList parts;
    for (const auto& [label, lines] : notes)
        if (const QString text = textOf(*lines); !text.isEmpty())
            parts << (personOnly ? QString() : label) + text;
    return parts.join(u'\n');
}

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

QString formattedName(const TmsVCard& card)
{
    const TmsNameRec& n = card.Identification.Name;
    QString formatted = text(card.Identification.FormattedName);
    if (formatted.isEmpty())
        formatted = QString(text(n.FamilyName) + text(n.GivenName)).trimmed();
    if (formatted.isEmpty())
        formatted = text(card.BusinessInfo.Company.Name);
    return formatted;
}

// N: family; given; additional names; prefix; suffix. A card with a prefix or a suffix (or read
// from an N with middle names) holds every part in its own field; else AdditionalNames is the
// editor's honorific and goes where readers show a title, the prefix.
QStringList nameParts(const TmsNameRec& n, bool fullName)
{
    if (fullName)
        return {text(n.FamilyName), text(n.GivenName), text(n.AdditionalNames), text(n.Prefix), text(n.Suffix)};
    return {text(n.FamilyName), text(n.GivenName), QString(), text(n.AdditionalNames), QString()};
}

QStringList addressParts(const TmsAddressRec& a)
{
    return {text(a.POAddress), text(a.Street),     text(a.ExtendedAddress), text(a.Locality),
            text(a.Region),    text(a.PostalCode), text(a.Country)};
}

QStringList organisation(const TmsVCard& card)
{
    QStringList parts(2);
    TmsVCard fields = card; // the registry's accessors give a card's fields to change as well
    for (const CardFieldSpec& field : CardFieldRegistry())
        if (field.vcard && QByteArrayView(field.vcard) == "ORG")
            parts[field.component] = text(*field.text(fields));
    return parts;
}

const TmsPhoneRec& phoneOf(const TmsTelecomInfo& t, Slot slot)
{
    const std::array<const TmsPhoneRec*, 5> phones{&t.Phone1, &t.Phone2, &t.Phone3, &t.Phone4, &t.Phone5};
    return *phones[size_t(int(slot) - int(Slot::Phone1))];
}

// What the card holds for the slot, as the components of its property.
QStringList slotValue(const TmsVCard& card, Slot slot, bool fullName)
{
    const TmsTelecomInfo& t = card.TelecomInfo;
    const auto web = [](const QByteArray& url) { return IsWebAddress(url) ? text(url.trimmed()) : QString(); };
    switch (slot) {
    case Slot::None:
        break;
    case Slot::Name:
        return nameParts(card.Identification.Name, fullName);
    case Slot::Formatted:
        return {formattedName(card)};
    case Slot::Organisation:
        return organisation(card);
    case Slot::Title:
        return {text(card.BusinessInfo.Title)};
    case Slot::Role:
        return {text(card.BusinessInfo.Role)};
    case Slot::Phone1:
    case Slot::Phone2:
    case Slot::Phone3:
    case Slot::Phone4:
    case Slot::Phone5:
        return {text(phoneOf(t, slot).Number)};
    case Slot::Email1:
        return {text(t.Email1.Address)};
    case Slot::Email2:
        return {text(t.Email2.Address)};
    case Slot::Address1:
        return addressParts(card.DeliveryInfo.Address1);
    case Slot::Address2:
        return addressParts(card.DeliveryInfo.Address2);
    case Slot::Url1:
        return {web(card.ExplanatoryInfo.URL1)};
    case Slot::Url2:
        return {web(card.ExplanatoryInfo.URL2)};
    case Slot::Note:
        return {notesOf(card)};
    }
    return {};
}

QString propertyName(Slot slot)
{
    static const std::array<const char*, SlotCount> names{"",      "N",   "FN",  "ORG", "TITLE", "ROLE",
                                                          "TEL",   "TEL", "TEL", "TEL", "TEL",   "EMAIL",
                                                          "EMAIL", "ADR", "ADR", "URL", "URL",   "NOTE"};
    return QString::fromLatin1(names[size_t(slot)]);
}

// Every phone says the kind of its slot, every address and web address HOME or WORK.
QString defaultParams(Slot slot, const WriteOptions& options)
{
    static const std::array<const char*, 5> phoneKinds{"CELL", "HOME,VOICE", "HOME,FAX", "WORK,VOICE", "WORK,FAX"};
    const bool v40 = options.version == Version::V40;
    if (isPhone(slot))
        return typeParam(options, phoneKinds[size_t(int(slot) - int(Slot::Phone1))]);
    if (slot == Slot::Email1 || slot == Slot::Email2)
        return typeParam(options,
                         slot == Slot::Email1 ? (v40 ? "HOME" : "INTERNET,HOME") : (v40 ? "WORK" : "INTERNET,WORK"));
    if (slot == Slot::Address1 || slot == Slot::Url1)
        return typeParam(options, "HOME");
    if (slot == Slot::Address2 || slot == Slot::Url2)
        return typeParam(options, "WORK");
    return {};
}

// The source property's parameters for a value written anew: all but those that say how the old
// value was written (its charset, its encoding, its value type), which the writer sets again.
QString sourceParams(const Property& p)
{
    QString params;
    for (const QByteArray& param : p.rawParams) {
        const QByteArray key = param.left(param.indexOf('=')).trimmed().toUpper();
        if (key == "CHARSET" || key == "ENCODING" || key == "VALUE" || key == "QUOTED-PRINTABLE" || key == "BASE64" ||
            key == "8BIT")
            continue;
        params += u';' + QString::fromUtf8(param);
    }
    return params;
}

// How a slot's property is written from the card: by default, or in the form of the source's
// property it came from (its group and parameters).
struct Form {
    bool fullName = false;
    const Property* source = nullptr;
};

void writeSlot(Writer& w, const TmsVCard& card, Slot slot, const WriteOptions& options, const Form& form)
{
    QStringList value = slotValue(card, slot, form.fullName);
    QString params = form.source ? sourceParams(*form.source) : defaultParams(slot, options);
    if (isPhone(slot) && options.version == Version::V40) {
        if (const std::optional<QString> uri = telUri(value.first())) {
            params.prepend(QStringLiteral(";VALUE=uri"));
            value = {*uri};
        }
    }
    const bool required = slot == Slot::Formatted || (slot == Slot::Name && options.version != Version::V40);
    w.add(propertyName(slot), params, value, required, form.source ? form.source->group : QByteArray());
}

// ---- Reading ----

// A value as the card keeps it: without control characters and blanks around it.
QByteArray cardBytes(const QString& value)
{
    return Gbk::fromUnicode(WithoutControls(value).trimmed());
}

QByteArrayList cardLines(const QString& value)
{
    QByteArrayList lines;
    for (const QString& line : value.split(u'\n'))
        lines << Gbk::fromUnicode(line);
    return lines;
}

QString plainText(const Property& p)
{
    return Source::Unescaped(Source::ValueText(p));
}

QStringList parts(const Property& p, qsizetype count)
{
    QStringList c = Source::Components(Source::ValueText(p));
    while (c.size() < count)
        c << QString();
    return c;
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

// The phone slot a TEL's kind belongs in; Slot::None for a kind that no slot holds (MAIN, PAGER,
// OTHER...); nothing for a TEL that names no kind.
std::optional<Slot> phoneKind(const Property& p)
{
    if (p.type("CELL") || p.type("IPHONE"))
        return Slot::Phone1;
    if (p.type("FAX"))
        return p.type("WORK") ? Slot::Phone5 : Slot::Phone3;
    if (p.type("WORK"))
        return Slot::Phone4;
    if (p.type("HOME"))
        return Slot::Phone2;
    const bool otherKind = std::any_of(p.params.begin(), p.params.end(), [](const auto& param) {
        return param.first == "TYPE" && param.second != "PREF" && param.second != "VOICE";
    });
    if (otherKind)
        return Slot::None;
    if (p.type("VOICE"))
        return Slot::Phone2;
    return std::nullopt;
}

// The number as the card keeps it: whatever hides in front of "tel:" goes first (VALUE=uri of
// 4.0; no number begins with "tel:" itself), so that the number reads the same every time.
QString phoneNumber(const Property& p)
{
    QString number = WithoutControls(plainText(p)).trimmed();
    while (number.startsWith(QStringLiteral("tel:"), Qt::CaseInsensitive))
        number = number.mid(4).trimmed();
    return number;
}

void readAddress(TmsAddressRec& a, const Property& p, bool home)
{
    const QStringList c = parts(p, 7);
    // PO box; extended address; street; locality; region; postal code; country. The editor shows
    // the street as its address; the extended part is kept beside it.
    a.Attributes.set(home ? msaHome : msaWork);
    a.POAddress = cardBytes(c[0]);
    a.Street = cardBytes(c[1]);
    a.ExtendedAddress = cardBytes(c[2]);
    a.Locality = cardBytes(c[3]);
    a.Region = cardBytes(c[4]);
    a.PostalCode = cardBytes(c[5]);
    a.Country = cardBytes(c[6]);
}

// A contact's properties into the card, each into the slot its kind names while that is free;
// what finds no free slot (a second mobile, a third e-mail, PHOTO, X-...) stays in the source.
class Mapper {
public:
    TmsVCard card;
    QList<Slot> placed;    // the slot of each property; Slot::None when it is kept as it came
    bool fullName = false; // the N had middle names or a suffix

    void read(const Property& p) { placed.append(fill(p, place(p))); }

private:
    Slot free(std::initializer_list<Slot> candidates)
    {
        for (const Slot slot : candidates)
            if (slot != Slot::None && !m_taken.test(size_t(slot)))
                return slot;
        return Slot::None;
    }

    Slot placePhone(const Property& p)
    {
        if (const std::optional<Slot> kind = phoneKind(p))
            return free({*kind});
        // A number of no kind is a voice number (RFC 2426 §3.3.1's default): the home or the business
        // telephone, never a fax or the mobile; with both taken it stays as it came.
        return free({Slot::Phone2, Slot::Phone4});
    }

    Slot place(const Property& p)
    {
        const bool work = p.type("WORK");
        if (p.name == "TEL")
            return placePhone(p);
        if (p.name == "EMAIL")
            return work ? free({Slot::Email2, Slot::Email1}) : free({Slot::Email1, Slot::Email2});
        if (p.name == "URL")
            return work ? free({Slot::Url2, Slot::Url1}) : free({Slot::Url1, Slot::Url2});
        if (p.name == "ADR")
            return work ? free({Slot::Address2, Slot::Address1}) : free({Slot::Address1, Slot::Address2});
        static const QList<QPair<QByteArray, Slot>> single{{"N", Slot::Name},           {"FN", Slot::Formatted},
                                                           {"ORG", Slot::Organisation}, {"TITLE", Slot::Title},
                                                           {"ROLE", Slot::Role},        {"NOTE", Slot::Note}};
        for (const auto& [name, slot] : single)
            if (p.name == name)
                return free({slot});
        return Slot::None;
    }

    void readName(const Property& p)
    {
        const QStringList c = parts(p, 5);
        TmsNameRec& n = card.Identification.Name;
        n.FamilyName = cardBytes(c[0]);
        n.GivenName = cardBytes(c[1]);
        // Only a prefix ("Mr.", "先生" as Velmora writes it): the honorific the editor shows.
        fullName = !c[2].isEmpty() || !c[4].isEmpty();
        n.AdditionalNames = cardBytes(fullName ? c[2] : c[3]);
        n.Prefix = cardBytes(fullName ? c[3] : QString());
        n.Suffix = cardBytes(c[4]);
    }

    void readOrganisation(const Property& p)
    {
        // The company and its unit; further units go with the unit.
        const QStringList c = Source::Components(Source::ValueText(p));
        for (const CardFieldSpec& field : CardFieldRegistry())
            if (field.vcard && QByteArrayView(field.vcard) == "ORG")
                *field.text(card) = cardBytes(field.component == 0 ? c.value(0) : c.mid(1).join(u' '));
    }

    void readPhone(const Property& p, Slot slot)
    {
        TmsTelecomInfo& t = card.TelecomInfo;
        const int index = int(slot) - int(Slot::Phone1);
        TmsPhoneRec& phone =
            *std::array<TmsPhoneRec*, 5>{&t.Phone1, &t.Phone2, &t.Phone3, &t.Phone4, &t.Phone5}[size_t(index)];
        phone.Number = cardBytes(phoneNumber(p));
        // The kind of the slot it went to, so that the card text brings it back there.
        phone.Attributes = PhoneSlotKind(index);
        if (p.type("PREF"))
            phone.Attributes.set(mstPreferred);
    }

    // FN, TITLE, ROLE, EMAIL and URL: one text each.
    void readText(const Property& p, Slot slot)
    {
        TmsTelecomInfo& t = card.TelecomInfo;
        const QList<QPair<Slot, QByteArray*>> fields{{Slot::Formatted, &card.Identification.FormattedName},
                                                     {Slot::Title, &card.BusinessInfo.Title},
                                                     {Slot::Role, &card.BusinessInfo.Role},
                                                     {Slot::Email1, &t.Email1.Address},
                                                     {Slot::Email2, &t.Email2.Address},
                                                     {Slot::Url1, &card.ExplanatoryInfo.URL1},
                                                     {Slot::Url2, &card.ExplanatoryInfo.URL2}};
        for (const auto& [which, text] : fields)
            if (which == slot)
                *text = cardBytes(plainText(p));
        // The company's address says so in the card text, or it would come back as the first.
        if (slot == Slot::Email2)
            t.Email2.EmailType = mseCompany;
    }

    Slot fill(const Property& p, Slot slot)
    {
        if (slot == Slot::None)
            return slot;
        m_taken.set(size_t(slot));
        if (isPhone(slot))
            readPhone(p, slot);
        else if (slot == Slot::Name)
            readName(p);
        else if (slot == Slot::Organisation)
            readOrganisation(p);
        else if (slot == Slot::Address1 || slot == Slot::Address2)
            readAddress(slot == Slot::Address1 ? card.DeliveryInfo.Address1 : card.DeliveryInfo.Address2, p,
                        slot == Slot::Address1);
        else if (slot == Slot::Note)
            readNotes(card, plainText(p).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        else
            readText(p, slot);
        return slot;
    }

    Slots m_taken;
};

Mapper mapContact(const QList<Property>& properties)
{
    Mapper mapper;
    for (const Property& p : properties)
        mapper.read(p);
    return mapper;
}

Version versionOf(const QList<Property>& properties)
{
    for (const Property& p : properties) {
        if (p.name != "VERSION")
            continue;
        const QByteArray value = p.value().trimmed();
        return value == "2.1" ? Version::V21 : value == "4.0" ? Version::V40 : Version::V30;
    }
    return Version::V30;
}

// What Velmora writes of its own in every vCard, in place of the source's.
bool ownProperty(const QByteArray& name)
{
    return name == "BEGIN" || name == "END" || name == "VERSION" || name == "PRODID" || name == "REV" || name == "UID";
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
    const auto text = [](const QByteArray& bytes) { return WithoutControls(Gbk::toUnicode(bytes)); };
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

// The properties of the source in its order: as they came while the card's field for them holds
// what the source gave, from the card (in the source property's form) once it was changed here,
// left out once it was emptied here. Returns the slots they filled.
Slots writeSourceProperties(Writer& w, const TmsVCard& card, const WriteOptions& options, bool& uidWritten)
{
    const QList<Property> properties = Source::SplitContacts(options.source).first();
    const Mapper from = mapContact(properties);
    const bool fullName =
        from.fullName || !card.Identification.Name.Prefix.isEmpty() || !card.Identification.Name.Suffix.isEmpty();
    Slots filled;
    for (qsizetype i = 0; i < properties.size(); ++i) {
        const Property& p = properties[i];
        const Slot slot = from.placed[i];
        if (p.name == "NOTE" && !options.withNotes)
            continue;
        if (slot == Slot::None) {
            const bool ours = p.name == "UID"   ? !options.uid.isEmpty()
                              : p.name == "REV" ? options.revision.isValid()
                                                : ownProperty(p.name);
            if (!ours)
                w.addRaw(p);
            uidWritten |= !ours && p.name == "UID";
            continue;
        }
        filled.set(size_t(slot));
        if (slotValue(card, slot, fullName) == slotValue(from.card, slot, fullName))
            w.addRaw(p);
        else
            writeSlot(w, card, slot, options, {fullName, &p});
    }
    return filled;
}

} // namespace

QByteArray Write(const TmsVCard& card, const WriteOptions& options)
{
    Writer w(options);
    const char* version = options.version == Version::V21 ? "2.1" : options.version == Version::V40 ? "4.0" : "3.0";
    QByteArray out = "BEGIN:VCARD\r\nVERSION:" + QByteArray(version) + "\r\n";
    if (!options.compact && options.version != Version::V21)
        w.add(QStringLiteral("PRODID"), QString(), {ProductId()});
    bool uidWritten = false;
    const bool fromSource = !options.source.isEmpty() && !options.compact;
    const Slots filled = fromSource ? writeSourceProperties(w, card, options, uidWritten) : Slots();
    const bool fullName = !card.Identification.Name.Prefix.isEmpty() || !card.Identification.Name.Suffix.isEmpty();
    // The fields the source had no property for, as Velmora writes them.
    for (int slot = int(Slot::Name); slot < SlotCount; ++slot)
        if (!filled.test(size_t(slot)) && (options.withNotes || Slot(slot) != Slot::Note))
            writeSlot(w, card, Slot(slot), options, {fullName, nullptr});
    if (!options.compact) {
        if (!uidWritten)
            w.add(QStringLiteral("UID"), QString(), {options.uid.isEmpty() ? DerivedUid(card) : options.uid});
        if (options.revision.isValid())
            w.add(QStringLiteral("REV"), QString(), {revisionText(options.revision, options.version)});
    }
    return out + w.finish() + "END:VCARD\r\n";
}

QList<Contact> ReadContacts(const QByteArray& bytes)
{
    QList<Contact> contacts;
    for (const QList<Property>& properties : Source::SplitContacts(bytes)) {
        Contact contact;
        contact.card = mapContact(properties).card;
        for (const Property& p : properties)
            contact.source += p.raw + "\r\n";
        contact.version = versionOf(properties);
        contacts.append(std::move(contact));
    }
    return contacts;
}

QList<TmsVCard> Read(const QByteArray& bytes)
{
    QList<TmsVCard> cards;
    for (const Contact& contact : ReadContacts(bytes))
        cards.append(contact.card);
    return cards;
}

Version VersionOf(const QByteArray& source)
{
    if (source.isEmpty())
        return Version::V30;
    const QList<QList<Property>> contacts = Source::SplitContacts(source);
    return versionOf(contacts.first());
}

QString UidOf(const QByteArray& source)
{
    if (source.isEmpty())
        return {};
    const QList<QList<Property>> contacts = Source::SplitContacts(source);
    for (const Property& p : contacts.first())
        if (p.name == "UID")
            return plainText(p).trimmed();
    return {};
}

QStringList KeptPropertyNames(const QByteArray& source)
{
    if (source.isEmpty())
        return {};
    const QList<Property> properties = Source::SplitContacts(source).first();
    const Mapper mapper = mapContact(properties);
    QStringList names;
    for (qsizetype i = 0; i < properties.size(); ++i) {
        const QString name = QString::fromLatin1(properties[i].name);
        if (mapper.placed[i] == Slot::None && !ownProperty(properties[i].name) && !names.contains(name))
            names << name;
    }
    return names;
}

namespace {

// The label an Apple-style group gives its properties: "item1.X-ABLabel:_$!<Mobile>!$_" or "微信".
QString groupLabel(const QList<Property>& properties, const QByteArray& group)
{
    if (group.isEmpty())
        return {};
    for (const Property& p : properties)
        if (p.group.compare(group, Qt::CaseInsensitive) == 0 && p.name == "X-ABLABEL") {
            QString label = plainText(p).trimmed();
            if (label.startsWith(QStringLiteral("_$!<")) && label.endsWith(QStringLiteral(">!$_")))
                label = label.mid(4, label.size() - 8);
            return label;
        }
    return {};
}

bool binaryValue(const Property& p)
{
    return p.has("ENCODING", "B") || p.has("ENCODING", "BASE64") || p.value().trimmed().startsWith("data:");
}

QByteArray binaryData(const Property& p)
{
    QByteArray value = p.value().trimmed();
    if (value.startsWith("data:")) // RFC 6350 §6.2.4: a data: URI
        value = value.mid(value.indexOf(',') + 1);
    return QByteArray::fromBase64(value);
}

} // namespace

QList<KeptProperty> KeptProperties(const QByteArray& source)
{
    if (source.isEmpty())
        return {};
    const QList<Property> properties = Source::SplitContacts(source).first();
    const Mapper mapper = mapContact(properties);
    QList<KeptProperty> kept;
    for (qsizetype i = 0; i < properties.size(); ++i) {
        const Property& p = properties[i];
        if (mapper.placed[i] != Slot::None || ownProperty(p.name) || p.name == "X-ABLABEL")
            continue;
        KeptProperty one;
        one.name = QString::fromLatin1(p.name);
        one.label = groupLabel(properties, p.group);
        for (const auto& [key, word] : p.params)
            if (key == "TYPE")
                one.types << QString::fromLatin1(word);
        if (binaryValue(p))
            one.data = binaryData(p);
        else
            one.value = parts(p, 1).join(u' ').trimmed();
        if (p.name == "IMPP") {
            // RFC 4770: the service is the URI's scheme; Apple names it in X-SERVICE-TYPE.
            one.service = QString::fromUtf8(p.param("X-SERVICE-TYPE"));
            if (one.service.isEmpty())
                one.service = one.value.section(u':', 0, 0);
        }
        kept.append(one);
    }
    return kept;
}

QByteArrayList KeptLines(const QByteArray& source, const QByteArray& groupSuffix)
{
    if (source.isEmpty())
        return {};
    const QList<Property> properties = Source::SplitContacts(source).first();
    const Mapper mapper = mapContact(properties);
    QByteArrayList lines;
    for (qsizetype i = 0; i < properties.size(); ++i) {
        const Property& p = properties[i];
        if (mapper.placed[i] != Slot::None || ownProperty(p.name))
            continue;
        if (p.group.isEmpty() || groupSuffix.isEmpty())
            lines << p.raw;
        else
            lines << p.group + groupSuffix + p.raw.mid(p.group.size());
    }
    return lines;
}

QByteArray WithLines(const QByteArray& source, const QByteArrayList& lines)
{
    if (lines.isEmpty())
        return source;
    if (source.isEmpty())
        return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines.join("\r\n") + "\r\nEND:VCARD\r\n";
    QByteArray out;
    for (const Property& p : QList<Property>(Source::SplitContacts(source).first())) {
        if (p.name == "END")
            out += lines.join("\r\n") + "\r\n";
        out += p.raw + "\r\n";
    }
    return out;
}

namespace {

// The place in properties of the n-th kept property, as KeptProperties counts them.
qsizetype keptPlace(const QList<Property>& properties, int n)
{
    const Mapper mapper = mapContact(properties);
    for (qsizetype i = 0; i < properties.size(); ++i) {
        const Property& p = properties[i];
        if (mapper.placed[i] != Slot::None || ownProperty(p.name) || p.name == "X-ABLABEL")
            continue;
        if (n-- == 0)
            return i;
    }
    return -1;
}

// A property line of text: escaped as RFC 6350 §3.4 says, in UTF-8 (the charset parameter of a
// line that had one is dropped with its old bytes).
QByteArray textLine(const Property& p, const QString& value)
{
    QByteArray head = p.group.isEmpty() ? p.name : p.group + '.' + p.name;
    for (const QByteArray& param : p.rawParams) {
        const QByteArray key = param.left(param.indexOf('=')).trimmed().toUpper();
        if (key != "CHARSET" && key != "ENCODING" && param.trimmed().toUpper() != "QUOTED-PRINTABLE")
            head += ';' + param;
    }
    return head + ':' + escaped(WithoutControls(value)).toUtf8();
}

} // namespace

QByteArray WithKeptValue(const QByteArray& source, int n, const QString& value)
{
    if (source.isEmpty())
        return source;
    const QList<Property> properties = Source::SplitContacts(source).first();
    const qsizetype at = keptPlace(properties, n);
    if (at < 0)
        throw VelmoraError(QStringLiteral("名片夹里没有这一项资料（第 %1 项）").arg(n + 1));
    QByteArray out;
    for (qsizetype i = 0; i < properties.size(); ++i) {
        if (i != at)
            out += properties[i].raw + "\r\n";
        else if (!value.trimmed().isEmpty() && !binaryValue(properties[i]))
            out += textLine(properties[i], value.trimmed()) + "\r\n";
    }
    return out;
}

QByteArray WithAddedProperty(const QByteArray& source, const QByteArray& name, const QString& value)
{
    return WithLines(source, {name + ':' + escaped(WithoutControls(value.trimmed())).toUtf8()});
}

QStringList CategoriesOf(const QByteArray& source)
{
    if (source.isEmpty())
        return {};
    QStringList categories;
    for (const Property& p : QList<Property>(Source::SplitContacts(source).first()))
        if (p.name == "CATEGORIES")
            for (const QString& value : Source::Unescaped(Source::ValueText(p)).split(u','))
                if (const QString group = value.trimmed(); !group.isEmpty() && !categories.contains(group))
                    categories << group;
    return categories;
}

QByteArray WithCategories(const QByteArray& source, const QStringList& categories)
{
    QStringList escapedGroups;
    for (const QString& group : categories)
        escapedGroups << escaped(WithoutControls(group).trimmed());
    const QByteArray line = escapedGroups.isEmpty() ? QByteArray() : "CATEGORIES:" + escapedGroups.join(u',').toUtf8();
    if (source.isEmpty())
        return line.isEmpty() ? QByteArray() : "BEGIN:VCARD\r\nVERSION:3.0\r\n" + line + "\r\nEND:VCARD\r\n";
    QByteArray out;
    bool placed = false;
    for (const Property& p : QList<Property>(Source::SplitContacts(source).first())) {
        if (p.name == "CATEGORIES")
            continue;
        if (p.name == "END" && !placed && !line.isEmpty()) {
            out += line + "\r\n";
            placed = true;
        }
        out += p.raw + "\r\n";
    }
    return out;
}

bool LooksLikeVCard(const QByteArray& bytes)
{
    QByteArray start = bytes.left(64);
    if (start.startsWith("\xEF\xBB\xBF"))
        start.remove(0, 3);
    return start.trimmed().toUpper().startsWith("BEGIN:VCARD");
}

} // namespace VCard
