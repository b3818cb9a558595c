// The card text reader: forgiving, it fetches the properties it knows wherever they stand and
// ignores everything else. Matching is by ASCII letters only, so GBK bytes are never folded.
#include "cardrecord/propertyparser.h"
#include "cardrecord/vcard.h"

#include "cardrecord/error.h"
#include "cardrecord/textlines.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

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
    PersonComment = Fetch(parser, lines, "PersonNOTE").Values;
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
    Address1.LoadFromStrings(lines);
    Address2.LoadFromStrings(lines);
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
    for (TmsPhoneRec* phone : {&Phone1, &Phone2, &Phone3, &Phone4, &Phone5})
        phone->LoadFromStrings(lines);
    Email1.LoadFromStrings(lines);
    Email2.LoadFromStrings(lines);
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
    CompanyComment = Fetch(parser, lines, "CompanyNOTE").Values;
}

void TmsExplanatoryInfo::LoadFromStrings(QByteArrayList& lines)
{
    Clear();
    TmsPropertyParser parser;
    Comment = Fetch(parser, lines, "NOTE").Values;
    URL1 = Element(Fetch(parser, lines, "URL").Values, 0);
    URL2 = Element(Fetch(parser, lines, "URL").Values, 0);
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
