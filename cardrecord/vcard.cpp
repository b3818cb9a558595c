/*
 * Gives the card tree its deep copy, clearing and comparison, sets the kinds of its fixed slots
 * and describes its text fields in one table. Assign checks the source's class and then relies on
 * value copy, while Clear and operator== descend from TmsVCard through the parts to the byte
 * strings. The table ties a field's key to an accessor that returns a pointer into the card passed
 * to it, so callers read and change that very card. A member added to a record also belongs in its
 * Clear and operator==, or old data survives a Clear and differences go unnoticed.
 */
#include "cardrecord/vcard.h"

#include "cardrecord/error.h"

#include <QString>

// A word's index is its enumerator's value, so the order must follow TmsAddressType: msaHome is 4
// and finds "HOME". A word too few still compiles and leaves a null pointer at the end.
const std::array<const char*, AddressTypeCount> AddressTypeWords = {"DOM", "INTL", "POSTAL", "PARCEL", "HOME", "WORK"};
// Same order as TmsPhoneType, which is also the bit order of the attribute set: mstCellular is 6,
// so bit 6 stands for "CELL".
const std::array<const char*, PhoneTypeCount> PhoneTypeWords = {
    "PREF", "WORK", "HOME", "VOICE", "FAX", "MSG", "CELL", "PAGER", "BBS", "MODEM", "CAR", "ISDN", "VIDEO"};
// Indexed by TmsEmailType, from mseDefault at 0 to mseCompany at 14. An e-mail has one type, not a
// set, so one index is enough.
const std::array<const char*, EmailTypeCount> EmailTypeWords = {
    "",        "AOL",        "APPLELINK", "ATTMAIL", "CIS",  "EWORLD", "INTERNET", "IBMMAIL",
    "MCIMAIL", "POWERSHARE", "PRODIGY",   "TLX",     "X400", "HOME",   "Company"};

namespace {

// The source of an Assign must be of the target's own class; anything else (or nothing) is the
// conversion error, raised before the target is touched.
template <class T> const T& AssignSource(const TmsPersistent* source, const T& target)
{
    // A dynamic_cast of a null pointer gives null again, so a missing source and one of a foreign
    // class both end in the error below.
    const T* typed = dynamic_cast<const T*>(source);
    if (typed == nullptr) {
        // ClassName() cannot be called on a missing source, hence the fixed word. Assigning a
        // phone to an address reads "Cannot assign a TmsPhoneRec to a TmsAddressRec".
        const QString from = source ? QString::fromLatin1(source->ClassName()) : QStringLiteral("nil");
        throw VelmoraError(
            QStringLiteral("Cannot assign a %1 to a %2").arg(from, QString::fromLatin1(target.ClassName())));
    }
    return *typed;
}

} // namespace

// Every part holds its members by value, so the copy assignment is already the deep copy.
#define VELMORA_ASSIGN(Class)                                                                                          \
    void Class::Assign(const TmsPersistent* source)                                                                    \
    {                                                                                                                  \
        const Class& from = AssignSource(source, *this);                                                               \
        if (&from != this)                                                                                             \
            *this = from;                                                                                              \
    }

// A class declared with VELMORA_PERSISTENT needs its line here, since that macro declares Assign
// and only this one defines it; without it the program does not link. The copy runs on the
// concrete class and so takes the nested parts along; assigning an object to itself does nothing.
VELMORA_ASSIGN(TmsNameRec)
VELMORA_ASSIGN(TmsIdentification)
VELMORA_ASSIGN(TmsAddressRec)
VELMORA_ASSIGN(TmsDeliveryInfo)
VELMORA_ASSIGN(TmsPhoneRec)
VELMORA_ASSIGN(TmsEmailRec)
VELMORA_ASSIGN(TmsTelecomInfo)
VELMORA_ASSIGN(TmsCompanyRec)
VELMORA_ASSIGN(TmsBusinessInfo)
VELMORA_ASSIGN(TmsExplanatoryInfo)
VELMORA_ASSIGN(TmsVCard)

#undef VELMORA_ASSIGN

void TmsNameRec::Clear()
{
    FamilyName.clear();
    GivenName.clear();
    AdditionalNames.clear();
    Prefix.clear();
    Suffix.clear();
}

void TmsIdentification::Clear()
{
    // Name is a record of its own and clears its own strings; the other two members are cleared
    // directly.
    Name.Clear();
    PersonComment.clear();
    FormattedName.clear();
}

void TmsAddressRec::Clear()
{
    // The kind goes with the text: a cleared address is neither HOME nor WORK until its attributes
    // are set again, as SetEditorKinds does.
    Attributes.reset();
    POAddress.clear();
    ExtendedAddress.clear();
    Street.clear();
    Locality.clear();
    Region.clear();
    PostalCode.clear();
    Country.clear();
}

void TmsDeliveryInfo::Clear()
{
    Address1.Clear();
    Address2.Clear();
}

void TmsPhoneRec::Clear()
{
    // Drops all the kind bits, so a cleared phone no longer says which slot it belongs to.
    Attributes.reset();
    Number.clear();
}

void TmsEmailRec::Clear()
{
    // The same value a newly made record starts with, so a cleared e-mail equals a new one.
    EmailType = mseDefault;
    Address.clear();
}

void TmsTelecomInfo::Clear()
{
    Phone1.Clear();
    Phone2.Clear();
    Phone3.Clear();
    Phone4.Clear();
    Phone5.Clear();
    Email1.Clear();
    Email2.Clear();
}

void TmsCompanyRec::Clear()
{
    Name.clear();
    AUnit.clear();
}

void TmsBusinessInfo::Clear()
{
    Title.clear();
    Role.clear();
    Company.Clear();
    CompanyComment.clear();
}

void TmsExplanatoryInfo::Clear()
{
    Comment.clear();
    URL1.clear();
    URL2.clear();
}

void TmsVCard::Clear()
{
    // The parts are emptied in place and never replaced, so pointers to fields obtained through
    // the registry's accessors stay valid. The slot kinds are lost too; a card meant for the
    // editor's slots needs SetEditorKinds afterwards.
    Identification.Clear();
    DeliveryInfo.Clear();
    TelecomInfo.Clear();
    BusinessInfo.Clear();
    ExplanatoryInfo.Clear();
}

bool TmsNameRec::operator==(const TmsNameRec& o) const
{
    // Compares bytes: case and blanks count, while a null and an empty QByteArray are equal.
    return FamilyName == o.FamilyName && GivenName == o.GivenName && AdditionalNames == o.AdditionalNames &&
           Prefix == o.Prefix && Suffix == o.Suffix;
}

bool TmsIdentification::operator==(const TmsIdentification& o) const
{
    // The note is compared line by line, so the same text divided into lines differently is a
    // different note.
    return Name == o.Name && FormattedName == o.FormattedName && PersonComment == o.PersonComment;
}

bool TmsAddressRec::operator==(const TmsAddressRec& o) const
{
    // The kind takes part: two addresses with the same text are unequal when one is marked HOME
    // and the other WORK.
    return Attributes == o.Attributes && POAddress == o.POAddress && ExtendedAddress == o.ExtendedAddress &&
           Street == o.Street && Locality == o.Locality && Region == o.Region && PostalCode == o.PostalCode &&
           Country == o.Country;
}

bool TmsDeliveryInfo::operator==(const TmsDeliveryInfo& o) const
{
    return Address1 == o.Address1 && Address2 == o.Address2;
}

bool TmsPhoneRec::operator==(const TmsPhoneRec& o) const
{
    // The number is compared as written, so "555-0100" and "5550100" differ.
    return Attributes == o.Attributes && Number == o.Number;
}

bool TmsEmailRec::operator==(const TmsEmailRec& o) const
{
    return EmailType == o.EmailType && Address == o.Address;
}

bool TmsTelecomInfo::operator==(const TmsTelecomInfo& o) const
{
    // Slots are compared by position: the same number in Phone1 of one card and Phone2 of the
    // other makes them unequal.
    return Phone1 == o.Phone1 && Phone2 == o.Phone2 && Phone3 == o.Phone3 && Phone4 == o.Phone4 && Phone5 == o.Phone5 &&
           Email1 == o.Email1 && Email2 == o.Email2;
}

bool TmsCompanyRec::operator==(const TmsCompanyRec& o) const
{
    return Name == o.Name && AUnit == o.AUnit;
}

bool TmsBusinessInfo::operator==(const TmsBusinessInfo& o) const
{
    return Title == o.Title && Role == o.Role && Company == o.Company && CompanyComment == o.CompanyComment;
}

bool TmsExplanatoryInfo::operator==(const TmsExplanatoryInfo& o) const
{
    return Comment == o.Comment && URL1 == o.URL1 && URL2 == o.URL2;
}

bool TmsVCard::operator==(const TmsVCard& o) const
{
    return Identification == o.Identification && DeliveryInfo == o.DeliveryInfo && TelecomInfo == o.TelecomInfo &&
           BusinessInfo == o.BusinessInfo && ExplanatoryInfo == o.ExplanatoryInfo;
}

QByteArray ComposedAddress(const TmsAddressRec& address)
{
    // No separator is put in, so an empty part leaves no gap: an empty country, "A", "B" and "C"
    // give "ABC". The street, post office box and postal code are left out.
    return address.Country + address.Region + address.Locality + address.ExtendedAddress;
}

bool IsWebAddress(const QByteArray& url)
{
    const QByteArray trimmed = url.trimmed();
    return !trimmed.isEmpty() && trimmed != WebPlaceholder;
}

TmsPhoneAttributes PhoneSlotKind(int slot)
{
    // The position is the slot number, so the order must match Phone1 to Phone5 and the phone
    // lists in SetEditorKinds and the vCard reader.
    static const std::array<std::initializer_list<TmsPhoneType>, 5> kinds{
        {{mstCellular}, {mstHome, mstVoice}, {mstHome, mstFax}, {mstWork, mstVoice}, {mstWork, mstFax}}};
    TmsPhoneAttributes attributes;
    // at() throws std::out_of_range for slot 5, and for -1 too, because the cast turns it into a
    // huge index. Slot 4 sets bits 1 (WORK) and 4 (FAX).
    for (TmsPhoneType type : kinds.at(std::size_t(slot)))
        attributes.set(type);
    return attributes;
}

void SetEditorKinds(TmsVCard& card)
{
    TmsTelecomInfo& t = card.TelecomInfo;
    const std::array<TmsPhoneRec*, 5> phones{&t.Phone1, &t.Phone2, &t.Phone3, &t.Phone4, &t.Phone5};
    // The attributes are replaced, not added to, so a PREF mark that a phone carried is gone
    // afterwards.
    for (int slot = 0; slot < 5; ++slot)
        phones[std::size_t(slot)]->Attributes = PhoneSlotKind(slot);
    // A fresh set with a single bit: other kinds such as POSTAL or PARCEL are dropped.
    card.DeliveryInfo.Address1.Attributes = TmsAddressAttributes().set(msaHome);
    card.DeliveryInfo.Address2.Attributes = TmsAddressAttributes().set(msaWork);
    // Email1 keeps whatever type it has; only the company address is marked.
    t.Email2.EmailType = mseCompany;
}

namespace {

// Shorthands for the accessors of the registry.
#define VELMORA_TEXT(member) [](TmsVCard& c) { return &c.member; }
// The seven parts of an address; the company's labels begin with "公司".
// clang-format off
#define VELMORA_ADDRESS(slot, label, extendedLabel, edit)                                                   \
    {"DeliveryInfo." #slot ".POAddress", label "邮政信箱", nullptr, nullptr, nullptr,                       \
     VELMORA_TEXT(DeliveryInfo.slot.POAddress)},                                                            \
    {"DeliveryInfo." #slot ".ExtendedAddress", extendedLabel, edit "Address", nullptr, nullptr,             \
     VELMORA_TEXT(DeliveryInfo.slot.ExtendedAddress)},                                                      \
    {"DeliveryInfo." #slot ".Street", label "街道", nullptr, nullptr, nullptr,                              \
     VELMORA_TEXT(DeliveryInfo.slot.Street)},                                                               \
    {"DeliveryInfo." #slot ".Locality", label "城市", edit "Locality", nullptr, nullptr,                    \
     VELMORA_TEXT(DeliveryInfo.slot.Locality)},                                                             \
    {"DeliveryInfo." #slot ".Region", label "省/自治区", edit "Region", nullptr, nullptr,                   \
     VELMORA_TEXT(DeliveryInfo.slot.Region)},                                                               \
    {"DeliveryInfo." #slot ".PostalCode", label "邮政编码", edit "PostalCode", nullptr, nullptr,            \
     VELMORA_TEXT(DeliveryInfo.slot.PostalCode)},                                                           \
    {"DeliveryInfo." #slot ".Country", label "国家/地区", edit "Country", nullptr, nullptr,                 \
     VELMORA_TEXT(DeliveryInfo.slot.Country)}
// clang-format on

const std::vector<CardFieldSpec> Registry = {
    {"Identification.Name.FamilyName", "姓", "edFamilyName", nullptr, nullptr,
     VELMORA_TEXT(Identification.Name.FamilyName)},
    {"Identification.Name.GivenName", "名", "edGivenName", nullptr, nullptr,
     VELMORA_TEXT(Identification.Name.GivenName)},
    {"Identification.Name.AdditionalNames", "尊称", "edHonorname", "cardedHonorname", "cardedHonorname",
     VELMORA_TEXT(Identification.Name.AdditionalNames)},
    {"Identification.Name.Prefix", "前缀", nullptr, nullptr, nullptr, VELMORA_TEXT(Identification.Name.Prefix)},
    {"Identification.Name.Suffix", "后缀", nullptr, nullptr, nullptr, VELMORA_TEXT(Identification.Name.Suffix)},
    {"Identification.FormattedName", "姓名", nullptr, "cardedName", "cardedFamilyName",
     VELMORA_TEXT(Identification.FormattedName), nullptr, "FN"},
    {"Identification.PersonComment", "个人备注", "moPersonNote", nullptr, nullptr, nullptr,
     VELMORA_TEXT(Identification.PersonComment)},
    VELMORA_ADDRESS(Address1, "", "家庭地址", "edHome"),
    VELMORA_ADDRESS(Address2, "公司", "公司地址", "edCompany"),
    {"TelecomInfo.Phone1.Number", "移动电话", "edMp", "cardedMp", "cardedMp", VELMORA_TEXT(TelecomInfo.Phone1.Number)},
    {"TelecomInfo.Phone2.Number", "电话", "edHomeTelphone", "cardedHomeTelphone", "cardedTelphone",
     VELMORA_TEXT(TelecomInfo.Phone2.Number)},
    {"TelecomInfo.Phone3.Number", "传真", "edHomeFax", "cardedHomeFax", "cardedHomeFax",
     VELMORA_TEXT(TelecomInfo.Phone3.Number)},
    {"TelecomInfo.Phone4.Number", "业务电话", "edOperationPhone", "cardedOperationPhone", "cardedOperationPhone",
     VELMORA_TEXT(TelecomInfo.Phone4.Number)},
    {"TelecomInfo.Phone5.Number", "业务传真", "edOperationFax", "cardedOperationFax", "cardedOperationFax",
     VELMORA_TEXT(TelecomInfo.Phone5.Number)},
    {"TelecomInfo.Email1.Address", "电子邮件", "edPersonEmail", "cardedPersonEmail", "cardedPersonEmail",
     VELMORA_TEXT(TelecomInfo.Email1.Address)},
    {"TelecomInfo.Email2.Address", "公司电子邮箱", "edCompanyEmail", "cardedCompanyEmail", "cardedCompanyEmail",
     VELMORA_TEXT(TelecomInfo.Email2.Address)},
    {"BusinessInfo.Title", "职务", "edDuty", "cardedDuty", "cardedDuty", VELMORA_TEXT(BusinessInfo.Title), nullptr,
     "TITLE"},
    {"BusinessInfo.Role", "角色", nullptr, nullptr, nullptr, VELMORA_TEXT(BusinessInfo.Role), nullptr, "ROLE"},
    {"BusinessInfo.Company.Name", "公司名称", "edCompany", "cardedCompany", "cardedCompany",
     VELMORA_TEXT(BusinessInfo.Company.Name), nullptr, "ORG", 0},
    {"BusinessInfo.Company.AUnit", "部门", "edDept", "cardedDept", "cardedDept",
     VELMORA_TEXT(BusinessInfo.Company.AUnit), nullptr, "ORG", 1},
    {"BusinessInfo.CompanyComment", "公司简介", "moCompenyNote", nullptr, nullptr, nullptr,
     VELMORA_TEXT(BusinessInfo.CompanyComment)},
    {"ExplanatoryInfo.Comment", "阅历", "moExperience", nullptr, nullptr, nullptr,
     VELMORA_TEXT(ExplanatoryInfo.Comment)},
    {"ExplanatoryInfo.URL1", "个人网站", "edPersonWeb", "cardedPersonWeb", "cardedParnelWeb",
     VELMORA_TEXT(ExplanatoryInfo.URL1), nullptr, nullptr, 0, true},
    {"ExplanatoryInfo.URL2", "公司网站", "edCompanyweb", "cardedCompanyweb", "cardedCompanyweb",
     VELMORA_TEXT(ExplanatoryInfo.URL2), nullptr, nullptr, 0, true},
};

#undef VELMORA_ADDRESS
#undef VELMORA_TEXT

} // namespace

// An entry has either a text or a lines accessor and the other is null, so test before calling:
// the three notes have lines, the rest text. Accessors take a card that may be changed, so code
// holding a const card works on a copy. The ORG entries use components 0 and 1, and the vCard
// writer has room for just those two. The table is filled while globals are initialised, so the
// globals of other files must not depend on it.
const std::vector<CardFieldSpec>& CardFieldRegistry()
{
    return Registry;
}

const CardFieldSpec* FindCardField(QStringView key)
{
    // A linear search for the exact key, case included: "TelecomInfo.Phone1.Number" is found, a
    // label or control name is not. The pointer leads into the table itself, so it stays valid
    // while the program runs and must not be deleted.
    for (const CardFieldSpec& field : Registry)
        if (key == QLatin1String(field.key))
            return &field;
    return nullptr;
}
