// A card round trip: record -> card text -> record, for values the card text can hold (a value
// without line breaks), and record -> card file -> record.
#include "cardfile/cardform.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcard.h"

#include <QBuffer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArrayList values = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\x01');
    // Card text is lines of "NAME;PARAMS:value" whose values are trimmed and split at ";": printable
    // ASCII without separators or blanks around it (the card text tests cover GBK values).
    for (QByteArray& value : values) {
        for (char& c : value)
            if (quint8(c) < 0x20 || quint8(c) > 0x7e || c == ';' || c == ':' || c == ',' || c == '\\')
                c = '_';
        value = value.trimmed();
    }
    const auto next = [&values]() { return values.isEmpty() ? QByteArray() : values.takeFirst(); };
    TmsVCard card;
    card.Identification.Name.FamilyName = next();
    card.Identification.Name.GivenName = next();
    card.Identification.FormattedName = next();
    card.DeliveryInfo.Address1.ExtendedAddress = next();
    card.TelecomInfo.Phone1.Number = next();
    card.TelecomInfo.Email1.Address = next();
    card.BusinessInfo.Company.Name = next();
    card.ExplanatoryInfo.URL1 = next();
    // One note line: further lines go out as continuation lines that the card text joins again.
    card.Identification.PersonComment = {next()};
    // Through the card file and back, the card writes the same card text (the reader fills in
    // what the text implies, such as an e-mail type, so the records are compared as text).
    QByteArrayList lines;
    card.SaveToStrings(lines);
    QByteArrayList again;
    CardOfCardFile(EncodeCardLines(SplitLines(JoinLines(lines)))).SaveToStrings(again);
    if (again != lines) {
        std::fprintf(stderr, "the card does not read back from its card file:\n%s\n--- read back as:\n%s\n",
                     JoinLines(lines).constData(), JoinLines(again).constData());
        std::abort();
    }
    return 0;
}
