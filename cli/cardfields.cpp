#include "cli/cardfields.h"

const std::array<const char*, EmailTypeCount> EmailTypeNames = {
    "mseDefault", "mseAOL",        "mseAppleLink", "mseATTMail", "mseCompuserve", "mseeWorld", "mseInternet", "mseIBM",
    "mseMCI",     "msePowerShare", "mseProdigy",   "mseTelex",   "mseX400",       "mseHome",   "mseCompany"};

namespace {

void AddName(std::vector<CardField>& f, const QString& at, TmsNameRec& n)
{
    f.push_back({at + QStringLiteral(".FamilyName"), &n.FamilyName});
    f.push_back({at + QStringLiteral(".GivenName"), &n.GivenName});
    f.push_back({at + QStringLiteral(".AdditionalNames"), &n.AdditionalNames});
    f.push_back({at + QStringLiteral(".Prefix"), &n.Prefix});
    f.push_back({at + QStringLiteral(".Suffix"), &n.Suffix});
}

void AddAddress(std::vector<CardField>& f, const QString& at, TmsAddressRec& a)
{
    f.push_back({at + QStringLiteral(".Attributes"), &a.Attributes});
    f.push_back({at + QStringLiteral(".POAddress"), &a.POAddress});
    f.push_back({at + QStringLiteral(".ExtendedAddress"), &a.ExtendedAddress});
    f.push_back({at + QStringLiteral(".Street"), &a.Street});
    f.push_back({at + QStringLiteral(".Locality"), &a.Locality});
    f.push_back({at + QStringLiteral(".Region"), &a.Region});
    f.push_back({at + QStringLiteral(".PostalCode"), &a.PostalCode});
    f.push_back({at + QStringLiteral(".Country"), &a.Country});
}

void AddPhone(std::vector<CardField>& f, const QString& at, TmsPhoneRec& p)
{
    f.push_back({at + QStringLiteral(".Attributes"), &p.Attributes});
    f.push_back({at + QStringLiteral(".Number"), &p.Number});
}

void AddEmail(std::vector<CardField>& f, const QString& at, TmsEmailRec& e)
{
    f.push_back({at + QStringLiteral(".EmailType"), &e.EmailType});
    f.push_back({at + QStringLiteral(".Address"), &e.Address});
}

} // namespace

std::vector<CardField> CardFields(TmsVCard& card)
{
    std::vector<CardField> f;
    TmsIdentification& id = card.Identification;
    AddName(f, QStringLiteral("Identification.Name"), id.Name);
    f.push_back({QStringLiteral("Identification.FormattedName"), &id.FormattedName});
    f.push_back({QStringLiteral("Identification.PersonComment"), &id.PersonComment});
    AddAddress(f, QStringLiteral("DeliveryInfo.Address1"), card.DeliveryInfo.Address1);
    AddAddress(f, QStringLiteral("DeliveryInfo.Address2"), card.DeliveryInfo.Address2);
    TmsTelecomInfo& t = card.TelecomInfo;
    AddPhone(f, QStringLiteral("TelecomInfo.Phone1"), t.Phone1);
    AddPhone(f, QStringLiteral("TelecomInfo.Phone2"), t.Phone2);
    AddPhone(f, QStringLiteral("TelecomInfo.Phone3"), t.Phone3);
    AddPhone(f, QStringLiteral("TelecomInfo.Phone4"), t.Phone4);
    AddPhone(f, QStringLiteral("TelecomInfo.Phone5"), t.Phone5);
    AddEmail(f, QStringLiteral("TelecomInfo.Email1"), t.Email1);
    AddEmail(f, QStringLiteral("TelecomInfo.Email2"), t.Email2);
    TmsBusinessInfo& b = card.BusinessInfo;
    f.push_back({QStringLiteral("BusinessInfo.Title"), &b.Title});
    f.push_back({QStringLiteral("BusinessInfo.Role"), &b.Role});
    f.push_back({QStringLiteral("BusinessInfo.Company.Name"), &b.Company.Name});
    f.push_back({QStringLiteral("BusinessInfo.Company.AUnit"), &b.Company.AUnit});
    f.push_back({QStringLiteral("BusinessInfo.CompanyComment"), &b.CompanyComment});
    TmsExplanatoryInfo& x = card.ExplanatoryInfo;
    f.push_back({QStringLiteral("ExplanatoryInfo.Comment"), &x.Comment});
    f.push_back({QStringLiteral("ExplanatoryInfo.URL1"), &x.URL1});
    f.push_back({QStringLiteral("ExplanatoryInfo.URL2"), &x.URL2});
    return f;
}
