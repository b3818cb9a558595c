/*
 * Lists a card's fields as pairs of path and pointer, so that callers can read or change them by
 * name. The order follows CardFieldRegistry, with the attributes and e-mail types, which are added
 * from a table here, put in front of their records. The pointers reach into the card passed in,
 * which must outlive the list.
 */
#include "cli/cardfields.h"

const std::array<const char*, EmailTypeCount> EmailTypeNames = {
    "mseDefault", "mseAOL",        "mseAppleLink", "mseATTMail", "mseCompuserve", "mseeWorld", "mseInternet", "mseIBM",
    "mseMCI",     "msePowerShare", "mseProdigy",   "mseTelex",   "mseX400",       "mseHome",   "mseCompany"};

std::vector<CardField> CardFields(TmsVCard& card)
{
    // The text fields of the registry, each address's and phone's attributes before its first
    // field and each e-mail's type before its address, as the record holds them.
    TmsDeliveryInfo& d = card.DeliveryInfo;
    TmsTelecomInfo& t = card.TelecomInfo;
    const std::vector<std::pair<QString, CardField::Target>> kinds{
        {QStringLiteral("DeliveryInfo.Address1."), &d.Address1.Attributes},
        {QStringLiteral("DeliveryInfo.Address2."), &d.Address2.Attributes},
        {QStringLiteral("TelecomInfo.Phone1."), &t.Phone1.Attributes},
        {QStringLiteral("TelecomInfo.Phone2."), &t.Phone2.Attributes},
        {QStringLiteral("TelecomInfo.Phone3."), &t.Phone3.Attributes},
        {QStringLiteral("TelecomInfo.Phone4."), &t.Phone4.Attributes},
        {QStringLiteral("TelecomInfo.Phone5."), &t.Phone5.Attributes},
        {QStringLiteral("TelecomInfo.Email1."), &t.Email1.EmailType},
        {QStringLiteral("TelecomInfo.Email2."), &t.Email2.EmailType}};
    std::vector<CardField> fields;
    QString lastRecord;
    for (const CardFieldSpec& spec : CardFieldRegistry()) {
        const QString key = QLatin1String(spec.key);
        // The record is the key up to and including its last dot: "TelecomInfo.Phone4.Number"
        // gives "TelecomInfo.Phone4.", the form the prefixes above have.
        const QString record = key.left(key.lastIndexOf(u'.') + 1);
        // The kind is added when the record changes, so a record's fields must stand together in
        // the registry; split up, they would list it twice.
        if (record != lastRecord) {
            for (const auto& [prefix, target] : kinds)
                if (prefix == record)
                    fields.push_back(
                        {record + (std::holds_alternative<TmsEmailType*>(target) ? QStringLiteral("EmailType")
                                                                                 : QStringLiteral("Attributes")),
                         target});
            lastRecord = record;
        }
        // A spec with a lines accessor gives a list of lines; otherwise its text accessor is
        // called.
        if (spec.lines)
            fields.push_back({key, spec.lines(card)});
        else
            fields.push_back({key, spec.text(card)});
    }
    return fields;
}
