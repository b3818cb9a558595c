#pragma once

#include "cardrecord/vcard.h"

#include <QString>
#include <variant>
#include <vector>

// Every field of one card, named by its path in the record ("TelecomInfo.Phone4.Number"), in the
// record's order. The targets point into the card the list was made for.
struct CardField {
    using Target =
        std::variant<QByteArray*, QByteArrayList*, TmsAddressAttributes*, TmsPhoneAttributes*, TmsEmailType*>;
    QString path;
    Target target;
};

std::vector<CardField> CardFields(TmsVCard& card);

// The member names of the e-mail types ("mseDefault" ...), which unlike the words are never empty.
extern const std::array<const char*, EmailTypeCount> EmailTypeNames;
