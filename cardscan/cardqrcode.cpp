/*
 * Decodes a QR code from a card's picture and turns a vCard or MECARD text into card fields. Read
 * yields the text as UTF-8 bytes, and Fields picks the parser from how that text begins or looks.
 * Both parsers fill the fields through one setter that keeps the first value offered, so the order
 * of their calls is the order of preference.
 */
#include "cardscan/cardqrcode.h"

#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcardexchange.h"

#include <QRegularExpression>
// ZXing 1.4's text() as UTF-8 (its wide string is on the way out).
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace CardQrCode {

namespace {

constexpr float Sure = 100;

void Set(FoundFields& fields, ScanField field, const QString& value)
{
    FoundField& slot = fields[std::size_t(field)];
    // A blank value leaves the slot open, so a later source can still fill it.
    if (slot.found() || value.trimmed().isEmpty())
        return;
    slot.value = value.trimmed();
    slot.confidence = Sure;
}

QString Text(const QByteArray& gbk)
{
    // The record holds its text as GBK bytes, while the fields are QStrings.
    return Gbk::toUnicode(gbk);
}

FoundFields FromCard(const TmsVCard& card)
{
    FoundFields fields;
    const auto& name = card.Identification.Name;
    // Family name first, without a blank, as Chinese names are written; the formatted name serves
    // only when both parts are blank.
    Set(fields, ScanField::Name, Text(name.FamilyName + name.GivenName));
    Set(fields, ScanField::Name, Text(card.Identification.FormattedName));
    Set(fields, ScanField::Title, Text(card.BusinessInfo.Title));
    Set(fields, ScanField::Company, Text(card.BusinessInfo.Company.Name));
    const auto& telecom = card.TelecomInfo;
    Set(fields, ScanField::Mobile, Text(telecom.Phone1.Number));
    // The first of each pair is the slot that FieldRules::RecordKey names for the field; the
    // second is a fallback.
    for (const auto* phone : {&telecom.Phone4, &telecom.Phone2})
        Set(fields, ScanField::Telephone, Text(phone->Number));
    for (const auto* fax : {&telecom.Phone5, &telecom.Phone3})
        Set(fields, ScanField::Fax, Text(fax->Number));
    for (const auto* email : {&telecom.Email2, &telecom.Email1})
        Set(fields, ScanField::Email, Text(email->Address));
    for (const auto* address : {&card.DeliveryInfo.Address2, &card.DeliveryInfo.Address1})
        Set(fields, ScanField::Address, Text(ComposedAddress(*address)));
    for (const QByteArray* url : {&card.ExplanatoryInfo.URL2, &card.ExplanatoryInfo.URL1})
        if (IsWebAddress(*url))
            Set(fields, ScanField::Web, Text(*url));
    return fields;
}

// MECARD's values are separated by ';', with '\' escaping ';', ':', ',' and itself.
QStringList MecardParts(const QString& body)
{
    // Starts with one empty part, so back() is valid from the first character on. "N:A;TEL:1;;"
    // gives "N:A", "TEL:1" and two empty parts, which match no key later.
    QStringList parts{QString()};
    for (qsizetype i = 0; i < body.size(); ++i) {
        // The escaped character is taken as it is and skipped; a backslash at the very end has
        // nothing to escape and stays.
        if (body[i] == u'\\' && i + 1 < body.size())
            parts.back() += body[++i];
        else if (body[i] == u';')
            parts.append(QString());
        else
            parts.back() += body[i];
    }
    return parts;
}

FoundFields FromMecard(const QString& text)
{
    FoundFields fields;
    // Skips the seven characters of "MECARD:", which Fields has already checked in either case.
    for (const QString& part : MecardParts(text.mid(7))) {
        const QString key = part.section(u':', 0, 0).toUpper();
        // Takes everything after the first colon, so a web address keeps the colon of its scheme.
        const QString value = part.section(u':', 1);
        if (key == u"N")
            Set(fields, ScanField::Name, QString(value).remove(u','));
        else if (key == u"TEL")
            // A Chinese mobile number has eleven digits and begins with 1.
            Set(fields,
                QString(value).remove(QRegularExpression(QStringLiteral("[^0-9]"))).size() == 11 &&
                        value.trimmed().startsWith(u'1')
                    ? ScanField::Mobile
                    : ScanField::Telephone,
                value);
        else if (key == u"EMAIL")
            Set(fields, ScanField::Email, value);
        else if (key == u"ADR")
            Set(fields, ScanField::Address, QString(value).replace(u',', QString()));
        else if (key == u"URL")
            Set(fields, ScanField::Web, value);
        else if (key == u"ORG")
            Set(fields, ScanField::Company, value);
        else if (key == u"TITLE")
            Set(fields, ScanField::Title, value);
    }
    return fields;
}

} // namespace

QByteArray Read(const QImage& grey)
{
    // One byte per pixel, as ImageFormat::Lum expects. The view below only points into g, so g
    // must live until ReadBarcode returns.
    const QImage g = grey.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::ImageView view(g.constBits(), g.width(), g.height(), ZXing::ImageFormat::Lum, int(g.bytesPerLine()));
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return {};
    return QByteArray::fromStdString(result.text());
}

FoundFields Fields(const QByteArray& text)
{
    const QByteArray trimmed = text.trimmed();
    if (VCard::LooksLikeVCard(trimmed)) {
        try {
            const QList<VCard::Contact> contacts = VCard::ReadContacts(trimmed);
            // Only the first contact counts, even when the code holds several.
            if (!contacts.isEmpty())
                return FromCard(contacts.front().card);
        } catch (const VelmoraError&) {
            // A code that is no vCard after all: the card's print still says what it holds.
        }
        // Reached when reading failed or gave no contact; text that looks like a vCard is not
        // tried as a MECARD.
        return {};
    }
    // Matches the encoding Read returns.
    const QString string = QString::fromUtf8(trimmed);
    if (string.startsWith(QStringLiteral("MECARD:"), Qt::CaseInsensitive))
        return FromMecard(string);
    return {};
}

} // namespace CardQrCode
