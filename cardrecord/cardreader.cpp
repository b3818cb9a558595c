// The card text reader: forgiving, it fetches the properties it knows wherever they stand and
// ignores everything else. Matching is by ASCII letters only, so GBK bytes are never folded.
#include "cardrecord/propertyparser.h"
#include "cardrecord/vcard.h"

#include "cardrecord/error.h"
#include "cardrecord/textlines.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <array>

namespace {

char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool AsciiEqualNoCase(const char* a, const char* b, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    }
    return true;
}

bool WordEquals(const char* word, const QByteArray& param)
{
    const qsizetype size = qsizetype(qstrlen(word));
    return size == param.size() && AsciiEqualNoCase(word, param.constData(), size);
}

// Trims every byte of code 32 or less (space, TAB, control bytes) from both ends.
QByteArrayView TrimControl(QByteArrayView line)
{
    const auto* data = reinterpret_cast<const unsigned char*>(line.data());
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && data[begin] <= 32)
        ++begin;
    while (end > begin && data[end - 1] <= 32)
        --end;
    return line.sliced(begin, end - begin);
}

// Appends the pieces of source[from, to) between ';' bytes to list; k bytes ';' give k + 1 pieces.
void SplitRange(const QByteArray& source, qsizetype from, qsizetype to, QByteArrayList& list)
{
    for (;;) {
        qsizetype end = source.indexOf(';', from);
        if (end < 0 || end > to)
            end = to;
        list.append(source.mid(from, end - from));
        if (end == to)
            return;
        from = end + 1;
    }
}

bool IsContinuation(const QByteArray& line)
{
    return !line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t');
}

QByteArray Element(const QByteArrayList& values, qsizetype k)
{
    return k < values.size() ? values.at(k) : QByteArray();
}

// Whether a property of the given name is still in the line list.
bool HasProperty(QByteArrayList& lines, const char* name)
{
    TmsPropertyParser probe;
    probe.Lines = &lines;
    probe.PropertyName = name;
    return probe.FindProperty() >= 0;
}

// A record that names the kind of one slot goes there while it is free; any other record, or one
// whose slot is taken, goes to the next free slot. So a card whose first slots are empty comes back
// with its fields where they were typed, and a text without kinds fills the slots in order as ever.
// Reads at most as many lines as there are slots; a line without ':' still takes a slot.
// readOne fetches one line into a record and returns the slot its kind names (or NoSlot).
template <class Record, std::size_t N, class ReadOne>
void ReadIntoSlots(QByteArrayList& lines, const char* name, const std::array<Record*, N>& targets, ReadOne readOne)
{
    std::array<bool, N> taken{};
    for (std::size_t read = 0; read < N && HasProperty(lines, name); ++read) {
        Record record{};
        std::size_t slot = readOne(lines, record);
        if (slot >= N || taken[slot])
            slot = std::size_t(std::find(taken.begin(), taken.end(), false) - taken.begin());
        taken[slot] = true;
        *targets[slot] = record;
    }
}

// Reads a record by its own LoadFromStrings and asks slotOf where it belongs.
template <class SlotOf> auto ByRecord(SlotOf slotOf)
{
    return [slotOf](QByteArrayList& lines, auto& record) {
        record.LoadFromStrings(lines);
        return slotOf(record);
    };
}

constexpr std::size_t NoSlot = std::size_t(-1);

// A phone names a slot when it carries every word of that slot's kind (PhoneSlotKind); the
// mobile and the faxes are the narrower kinds and are looked at first.
std::size_t PhoneSlotOf(const TmsPhoneRec& phone)
{
    for (const int slot : {0, 2, 4, 1, 3}) {
        const TmsPhoneAttributes kind = PhoneSlotKind(slot);
        if ((phone.Attributes & kind) == kind)
            return std::size_t(slot);
    }
    return NoSlot;
}

std::size_t AddressSlotOf(const TmsAddressRec& address)
{
    return address.Attributes.test(msaHome) ? 0 : address.Attributes.test(msaWork) ? 1 : NoSlot;
}

std::size_t EmailSlotOf(const TmsEmailRec& email)
{
    return email.EmailType == mseHome ? 0 : email.EmailType == mseCompany ? 1 : NoSlot;
}

// Whether the parameters (after the property name) hold the word.
bool HasParam(const QByteArrayList& params, const char* word)
{
    return std::any_of(params.begin() + std::min<qsizetype>(1, params.size()), params.end(),
                       [&](const QByteArray& param) { return WordEquals(word, param); });
}

// A note: the property line and each continuation line after it is a line of the note (the
// writer's two spaces of indentation taken off), and every ';' within them divides lines as
// well. With the parameter ESCAPED a ';' or '\' that belongs to the text is written "\;" or
// "\\\\", and only the other ';' divide; any other backslash is itself.
QByteArrayList ReadNote(QByteArrayList& lines, const char* name)
{
    TmsPropertyParser probe;
    probe.Lines = &lines;
    probe.PropertyName = name;
    const qsizetype first = probe.FindProperty();
    if (first < 0)
        return {};
    const QByteArray& line = lines.at(first);
    const qsizetype colon = line.indexOf(':');
    QByteArrayList physical;
    QByteArrayList params;
    if (colon >= 0) {
        SplitRange(line, 0, colon, params);
        physical.append(line.mid(colon + 1));
    }
    qsizetype last = first;
    while (last + 1 < lines.size() && IsContinuation(lines.at(last + 1))) {
        const QByteArray& more = lines.at(++last);
        physical.append(more.mid(more.startsWith("  ") ? 2 : 1));
    }
    lines.remove(first, last - first + 1);

    const bool escaped = HasParam(params, NoteEscapedWord);
    QByteArrayList note;
    for (const QByteArray& text : physical) {
        QByteArray current;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char c = text.at(i);
            if (escaped && c == '\\' && i + 1 < text.size() && (text.at(i + 1) == ';' || text.at(i + 1) == '\\')) {
                current.append(text.at(++i));
            } else if (c == ';') {
                note.append(current);
                current.clear();
            } else {
                current.append(c);
            }
        }
        note.append(current);
    }
    return note;
}

// One fetch of a named property from the shared line list.
TmsPropertyParser& Fetch(TmsPropertyParser& parser, QByteArrayList& lines, const char* name)
{
    parser.Lines = &lines;
    parser.PropertyName = name;
    parser.Execute();
    return parser;
}

} // namespace

void TmsPropertyParser::Execute()
{
    ReadProperty();
    SplitProperty();
}

qsizetype TmsPropertyParser::FindProperty() const
{
    if (Lines == nullptr || Lines->isEmpty())
        return -1;
    QByteArray name = PropertyName;
    if (name.endsWith(':'))
        name.chop(1);
    for (qsizetype i = 0; i < Lines->size(); ++i) {
        const QByteArray& line = Lines->at(i);
        if (line.size() <= name.size())
            continue;
        const char next = line.at(name.size());
        if ((next == ':' || next == ';') && AsciiEqualNoCase(line.constData(), name.constData(), name.size()))
            return i;
    }
    return -1;
}

void TmsPropertyParser::ReadProperty()
{
    Buffer.clear();
    const qsizetype first = FindProperty();
    if (first < 0)
        return;
    // The property line and the continuation lines after it; sized first so that a long note is
    // joined without repeated regrowth.
    qsizetype last = first;
    qsizetype size = Lines->at(first).size();
    while (last + 1 < Lines->size() && IsContinuation(Lines->at(last + 1)))
        size += Lines->at(++last).size() + 1;
    Buffer.reserve(size);
    for (qsizetype i = first; i <= last; ++i) {
        const QByteArrayView part = TrimControl(Lines->at(i));
        if (part.isEmpty())
            continue;
        if (!Buffer.isEmpty())
            Buffer.append(' ');
        Buffer.append(part);
    }
    Lines->remove(first, last - first + 1);
}

void TmsPropertyParser::SplitProperty()
{
    Params.clear();
    Values.clear();
    const qsizetype colon = Buffer.indexOf(':');
    if (colon < 0)
        return;
    SplitRange(Buffer, 0, colon, Params);
    SplitRange(Buffer, colon + 1, Buffer.size(), Values);
}

void TmsPropertyParser::SplitText(const QByteArray& text, QByteArrayList& list)
{
    list.clear();
    SplitRange(text, 0, text.size(), list);
}

void TmsAddressRec::ReadAttributes(const QByteArrayList& params)
{
    for (qsizetype p = 1; p < params.size(); ++p) {
        for (int m = 0; m < AddressTypeCount; ++m) {
            if (WordEquals(AddressTypeWords[m], params.at(p)))
                Attributes.set(m);
        }
    }
}

void TmsPhoneRec::ReadAttributes(const QByteArrayList& params)
{
    for (qsizetype p = 1; p < params.size(); ++p) {
        for (int m = 0; m < PhoneTypeCount; ++m) {
            if (WordEquals(PhoneTypeWords[m], params.at(p)))
                Attributes.set(m);
        }
    }
}

void TmsEmailRec::ReadEmailType(const QByteArrayList& params)
{
    // The last matching member in declaration order wins, whatever the order of the parameters.
    for (int m = 0; m < EmailTypeCount; ++m) {
        for (qsizetype p = 1; p < params.size(); ++p) {
            if (WordEquals(EmailTypeWords[m], params.at(p))) {
                EmailType = TmsEmailType(m);
                break;
            }
        }
    }
}

void TmsNameRec::LoadFromStrings(QByteArrayList& lines)
{
    Clear();
    TmsPropertyParser parser;
    const QByteArrayList& v = Fetch(parser, lines, "N").Values;
    FamilyName = Element(v, 0);
    GivenName = Element(v, 1);
    AdditionalNames = Element(v, 2);
    Prefix = Element(v, 3);
    Suffix = Element(v, 4);
}

void TmsIdentification::LoadFromStrings(QByteArrayList& lines)
{
    Clear();
    Name.LoadFromStrings(lines);
    TmsPropertyParser parser;
    FormattedName = Element(Fetch(parser, lines, "FN").Values, 0);
    PersonComment = ReadNote(lines, "PersonNOTE");
}

void TmsAddressRec::LoadFromStrings(QByteArrayList& lines)
{
    Clear();
    TmsPropertyParser parser;
    const QByteArrayList& v = Fetch(parser, lines, "ADR").Values;
    POAddress = Element(v, 0);
    ExtendedAddress = Element(v, 1);
    Street = Element(v, 2);
    Locality = Element(v, 3);
    Region = Element(v, 4);
    PostalCode = Element(v, 5);
    Country = Element(v, 6);
    ReadAttributes(parser.Params);
}

void TmsDeliveryInfo::LoadFromStrings(QByteArrayList& lines)
{
    Clear();
    ReadIntoSlots(lines, "ADR", std::array{&Address1, &Address2}, ByRecord(AddressSlotOf));
}

void TmsPhoneRec::LoadFromStrings(QByteArrayList& lines)
{
    Clear();
    TmsPropertyParser parser;
    Number = Element(Fetch(parser, lines, "TEL").Values, 0);
    ReadAttributes(parser.Params);
}

void TmsEmailRec::LoadFromStrings(QByteArrayList& lines)
{
    Clear();
    TmsPropertyParser parser;
    Address = Element(Fetch(parser, lines, "EMAIL").Values, 0);
    ReadEmailType(parser.Params);
}

void TmsTelecomInfo::LoadFromStrings(QByteArrayList& lines)
{
    Clear();
    ReadIntoSlots(lines, "TEL", std::array{&Phone1, &Phone2, &Phone3, &Phone4, &Phone5}, ByRecord(PhoneSlotOf));
    ReadIntoSlots(lines, "EMAIL", std::array{&Email1, &Email2}, ByRecord(EmailSlotOf));
}

void TmsCompanyRec::LoadFromStrings(QByteArrayList& lines)
{
    Clear();
    TmsPropertyParser parser;
    const QByteArrayList& v = Fetch(parser, lines, "ORG").Values;
    Name = Element(v, 0);
    AUnit = Element(v, 1);
}

void TmsBusinessInfo::LoadFromStrings(QByteArrayList& lines)
{
    Clear();
    Company.LoadFromStrings(lines);
    TmsPropertyParser parser;
    Title = Element(Fetch(parser, lines, "TITLE").Values, 0);
    Role = Element(Fetch(parser, lines, "ROLE").Values, 0);
    CompanyComment = ReadNote(lines, "CompanyNOTE");
}

void TmsExplanatoryInfo::LoadFromStrings(QByteArrayList& lines)
{
    Clear();
    Comment = ReadNote(lines, "NOTE");
    // The company's web address alone is written with WORK, so that it does not come back as URL1.
    ReadIntoSlots(lines, "URL", std::array{&URL1, &URL2}, [](QByteArrayList& lines, QByteArray& url) {
        TmsPropertyParser parser;
        url = Element(Fetch(parser, lines, "URL").Values, 0);
        return HasParam(parser.Params, "WORK") ? std::size_t(1) : HasParam(parser.Params, "HOME") ? 0 : NoSlot;
    });
}

void TmsVCard::LoadFromStrings(QByteArrayList& lines)
{
    Clear();
    Identification.LoadFromStrings(lines);
    DeliveryInfo.LoadFromStrings(lines);
    TelecomInfo.LoadFromStrings(lines);
    BusinessInfo.LoadFromStrings(lines);
    ExplanatoryInfo.LoadFromStrings(lines);
}

void TmsVCard::LoadFromStream(QIODevice& stream)
{
    stream.seek(0);
    QByteArrayList lines = SplitLines(stream.readAll());
    LoadFromStrings(lines);
}

void TmsVCard::LoadFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(QFileInfo(path).absoluteFilePath(), file.errorString());
    LoadFromStream(file);
}
