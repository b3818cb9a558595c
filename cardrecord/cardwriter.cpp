// The card text writer: each part appends its own property lines, TmsVCard frames them.
#include "cardrecord/vcard.h"

#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"

#include <QIODevice>

#include <algorithm>

namespace {

// A note: the property line holds the first line, every further line follows as a
// continuation line indented by two spaces. A reader takes each ';' as the start of a new line, so
// a note whose text holds one says ESCAPED and writes its ';' and '\\' as "\;" and "\\".
void WriteNote(QByteArrayList& lines, const char* property, const QByteArrayList& note)
{
    if (note.isEmpty())
        return;
    const bool escape =
        std::any_of(note.begin(), note.end(), [](const QByteArray& line) { return line.contains(';'); });
    const auto text = [escape](QByteArray line) {
        if (escape)
            line.replace('\\', "\\\\").replace(';', "\\;");
        return line;
    };
    QByteArray head(property);
    if (escape)
        head += ';' + QByteArray(NoteEscapedWord);
    lines.append(head + ':' + text(note.first()));
    for (qsizetype i = 1; i < note.size(); ++i)
        lines.append("  " + text(note.at(i)));
}

void WriteSingle(QByteArrayList& lines, const char* property, const QByteArray& value)
{
    if (!value.isEmpty())
        lines.append(QByteArray(property) + ':' + value);
}

// ";WORD" for every member in the set, in declaration order.
template <std::size_t N>
QByteArray AttributeParams(const std::bitset<N>& attributes, const std::array<const char*, N>& words)
{
    QByteArray params;
    for (std::size_t i = 0; i < N; ++i) {
        if (attributes.test(i)) {
            params.append(';');
            params.append(words[i]);
        }
    }
    return params;
}

bool AnyNonEmpty(std::initializer_list<const QByteArray*> values)
{
    for (const QByteArray* value : values) {
        if (!value->isEmpty())
            return true;
    }
    return false;
}

} // namespace

void TmsNameRec::SaveToStrings(QByteArrayList& lines) const
{
    if (!AnyNonEmpty({&FamilyName, &GivenName, &AdditionalNames, &Prefix, &Suffix}))
        return;
    lines.append("N:" + FamilyName + ';' + GivenName + ';' + AdditionalNames + ';' + Prefix + ';' + Suffix);
}

void TmsIdentification::SaveToStrings(QByteArrayList& lines) const
{
    WriteNote(lines, "PersonNOTE", PersonComment);
    WriteSingle(lines, "FN", FormattedName);
    Name.SaveToStrings(lines);
}

void TmsAddressRec::SaveToStrings(QByteArrayList& lines) const
{
    if (!AnyNonEmpty({&POAddress, &ExtendedAddress, &Street, &Locality, &Region, &PostalCode, &Country}))
        return;
    lines.append("ADR" + AttributeParams(Attributes, AddressTypeWords) + ':' + POAddress + ';' + ExtendedAddress + ';' +
                 Street + ';' + Locality + ';' + Region + ';' + PostalCode + ';' + Country);
}

void TmsDeliveryInfo::SaveToStrings(QByteArrayList& lines) const
{
    Address1.SaveToStrings(lines);
    Address2.SaveToStrings(lines);
}

void TmsPhoneRec::SaveToStrings(QByteArrayList& lines) const
{
    if (Number.isEmpty())
        return;
    lines.append("TEL" + AttributeParams(Attributes, PhoneTypeWords) + ':' + Number);
}

void TmsEmailRec::SaveToStrings(QByteArrayList& lines) const
{
    if (Address.isEmpty())
        return;
    // The type word is always present, even the empty one of mseDefault ("EMAIL;:").
    lines.append("EMAIL;" + QByteArray(EmailTypeWords[EmailType]) + ':' + Address);
}

void TmsTelecomInfo::SaveToStrings(QByteArrayList& lines) const
{
    for (const TmsPhoneRec* phone : {&Phone1, &Phone2, &Phone3, &Phone4, &Phone5})
        phone->SaveToStrings(lines);
    Email1.SaveToStrings(lines);
    Email2.SaveToStrings(lines);
}

void TmsCompanyRec::SaveToStrings(QByteArrayList& lines) const
{
    if (Name.isEmpty() && AUnit.isEmpty())
        return;
    lines.append("ORG:" + Name + ';' + AUnit);
}

void TmsBusinessInfo::SaveToStrings(QByteArrayList& lines) const
{
    WriteNote(lines, "CompanyNOTE", CompanyComment);
    Company.SaveToStrings(lines);
    WriteSingle(lines, "TITLE", Title);
    WriteSingle(lines, "ROLE", Role);
}

void TmsExplanatoryInfo::SaveToStrings(QByteArrayList& lines) const
{
    WriteNote(lines, "NOTE", Comment);
    WriteSingle(lines, "URL", URL1);
    // Alone, the company's address says WORK, or a reader would take it for the first one.
    WriteSingle(lines, URL1.isEmpty() ? "URL;WORK" : "URL", URL2);
}

void TmsVCard::SaveToStrings(QByteArrayList& lines) const
{
    lines.append(QByteArray(CardMarker));
    lines.append("BEGIN:ORBINE");
    lines.append("VERSION:1.5");
    Identification.SaveToStrings(lines);
    DeliveryInfo.SaveToStrings(lines);
    TelecomInfo.SaveToStrings(lines);
    BusinessInfo.SaveToStrings(lines);
    ExplanatoryInfo.SaveToStrings(lines);
    lines.append("END:ORBINE");
}

void TmsVCard::SaveToStream(QIODevice& stream) const
{
    QByteArrayList lines;
    SaveToStrings(lines);
    // The callers expect no result; SaveToFile checks its own writes.
    stream.write(JoinLines(lines));
}

void TmsVCard::SaveToFile(const QString& path) const
{
    QByteArrayList lines;
    SaveToStrings(lines);
    WriteFileWhole(path, JoinLines(lines));
}
