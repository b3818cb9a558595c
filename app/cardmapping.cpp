// The copy between the card record msVCard1 and the editor controls. The record holds GBK bytes;
// the controls hold Unicode text, converted here at the widget edge.
#include "app/formobn.h"

#include "app/captionedpages.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "ui_pagebusinesscard.h"
#include "ui_pagecompany.h"
#include "ui_pageexperience.h"
#include "ui_pagehome.h"
#include "ui_pagename.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

void put(QLineEdit* edit, const QByteArray& value)
{
    edit->setText(Gbk::toUnicode(value));
    // A loaded card reads from the start of each field, not from where setText leaves the cursor.
    edit->setCursorPosition(0);
}

QByteArray get(const QLineEdit* edit)
{
    return Gbk::fromUnicode(edit->text());
}

QByteArray webAddress(const QLineEdit* edit)
{
    const QByteArray url = get(edit);
    return IsWebAddress(url) ? url : QByteArray();
}

// A memo holds one card line per text line; no lines is an empty memo.
void putLines(QPlainTextEdit* memo, const QByteArrayList& lines)
{
    QStringList text;
    for (const QByteArray& line : lines)
        text << Gbk::toUnicode(line);
    const QString joined = text.join(QLatin1Char('\n'));
    // Setting the same text again would still report a change; leave the memo alone then.
    if (memo->toPlainText() != joined)
        memo->setPlainText(joined);
}

QByteArrayList getLines(const QPlainTextEdit* memo)
{
    const QString text = memo->toPlainText();
    QByteArrayList lines;
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines << Gbk::fromUnicode(line);
    return lines;
}

} // namespace

void TFormObn::CardToForm()
{
    const TmsVCard& c = msVCard1;
    const auto& name = c.Identification.Name;
    const auto& home = c.DeliveryInfo.Address1;
    const auto& work = c.DeliveryInfo.Address2;
    const auto& tel = c.TelecomInfo;
    const auto& biz = c.BusinessInfo;
    const auto& more = c.ExplanatoryInfo;
    auto& p0 = *uiBusinessCard;
    auto& p1 = *uiName;
    auto& p2 = *uiHome;
    auto& p3 = *uiCompany;

    m_fillingForm = true;
    struct Restore {
        bool& flag;
        ~Restore() { flag = false; }
    } restore{m_fillingForm};

    put(p1.edFamilyName, name.FamilyName);
    put(p1.edGivenName, name.GivenName);
    put(p1.edHonorname, name.AdditionalNames);
    put(p0.cardedHonorname, name.AdditionalNames);
    put(p0.cardedName, c.Identification.FormattedName);
    putLines(p1.moPersonNote, c.Identification.PersonComment);

    put(p2.edHomeAddress, home.ExtendedAddress);
    put(p2.edHomeLocality, home.Locality);
    put(p2.edHomeRegion, home.Region);
    put(p2.edHomePostalCode, home.PostalCode);
    put(p2.edHomeCountry, home.Country);

    put(p3.edCompanyAddress, work.ExtendedAddress);
    put(p3.edCompanyLocality, work.Locality);
    put(p3.edCompanyRegion, work.Region);
    put(p3.edCompanyPostalCode, work.PostalCode);
    put(p3.edCompanyCountry, work.Country);
    // A display only: m_fillingForm keeps it from being copied into edCompanyAddress.
    put(p0.cardedCompanyAddress, ComposedAddress(work));

    put(p3.edCompany, biz.Company.Name);
    put(p0.cardedCompany, biz.Company.Name);
    put(p3.edDept, biz.Company.AUnit);
    put(p0.cardedDept, biz.Company.AUnit);
    put(p3.edDuty, biz.Title);
    put(p0.cardedDuty, biz.Title);
    putLines(p3.moCompenyNote, biz.CompanyComment);

    put(p2.edMp, tel.Phone1.Number);
    put(p0.cardedMp, tel.Phone1.Number);
    put(p2.edHomeTelphone, tel.Phone2.Number);
    put(p0.cardedHomeTelphone, tel.Phone2.Number);
    put(p2.edHomeFax, tel.Phone3.Number);
    put(p0.cardedHomeFax, tel.Phone3.Number);
    put(p3.edOperationPhone, tel.Phone4.Number);
    put(p0.cardedOperationPhone, tel.Phone4.Number);
    put(p3.edOperationFax, tel.Phone5.Number);
    put(p0.cardedOperationFax, tel.Phone5.Number);

    put(p1.edPersonEmail, tel.Email1.Address);
    put(p0.cardedPersonEmail, tel.Email1.Address);
    put(p3.edCompanyEmail, tel.Email2.Address);
    put(p0.cardedCompanyEmail, tel.Email2.Address);

    putLines(uiExperience->moExperience, more.Comment);
    put(p1.edPersonWeb, more.URL1);
    put(p0.cardedPersonWeb, more.URL1);
    put(p3.edCompanyweb, more.URL2);
    put(p0.cardedCompanyweb, more.URL2);
}

void TFormObn::FormToCard()
{
    // Every character is stored as it was typed, or the card is not taken at all.
    for (int index = PageBusinessCard; index <= PageExperience; ++index) {
        const QWidget* page = nbCard->page(index);
        for (const QLineEdit* edit : page->findChildren<QLineEdit*>())
            if (!Gbk::encodable(edit->text()))
                throw VelmoraError(QStringLiteral("“%1”中有无法保存的字符。").arg(edit->text()));
        for (const QPlainTextEdit* memo : page->findChildren<QPlainTextEdit*>())
            if (!Gbk::encodable(memo->toPlainText()))
                throw VelmoraError(QStringLiteral("“%1”中有无法保存的字符。").arg(memo->toPlainText()));
    }
    TmsVCard& c = msVCard1;
    auto& name = c.Identification.Name;
    auto& home = c.DeliveryInfo.Address1;
    auto& work = c.DeliveryInfo.Address2;
    auto& tel = c.TelecomInfo;
    auto& biz = c.BusinessInfo;
    auto& more = c.ExplanatoryInfo;
    const auto& p0 = *uiBusinessCard;
    const auto& p1 = *uiName;
    const auto& p2 = *uiHome;
    const auto& p3 = *uiCompany;

    c.Clear();

    // Where a field has a detail edit and a summary twin, the summary's text is the one kept (the
    // mirroring normally keeps the two equal).
    name.FamilyName = get(p1.edFamilyName);
    name.GivenName = get(p1.edGivenName);
    name.AdditionalNames = get(p0.cardedHonorname);
    c.Identification.FormattedName = get(p0.cardedName);
    c.Identification.PersonComment = getLines(p1.moPersonNote);

    // Each phone, address and the company e-mail carry their kind, so that a card whose first
    // slots are empty reads back with every field in its own slot.
    SetEditorKinds(c);
    home.ExtendedAddress = get(p2.edHomeAddress);
    home.Locality = get(p2.edHomeLocality);
    home.Region = get(p2.edHomeRegion);
    home.PostalCode = get(p2.edHomePostalCode);
    home.Country = get(p2.edHomeCountry);

    // cardedCompanyAddress is a display of the composed address and is not read back.
    work.ExtendedAddress = get(p3.edCompanyAddress);
    work.Locality = get(p3.edCompanyLocality);
    work.Region = get(p3.edCompanyRegion);
    work.PostalCode = get(p3.edCompanyPostalCode);
    work.Country = get(p3.edCompanyCountry);

    biz.Company.Name = get(p0.cardedCompany);
    biz.Company.AUnit = get(p0.cardedDept);
    biz.Title = get(p0.cardedDuty);
    biz.CompanyComment = getLines(p3.moCompenyNote);

    tel.Phone1.Number = get(p0.cardedMp);
    tel.Phone2.Number = get(p0.cardedHomeTelphone);
    tel.Phone3.Number = get(p0.cardedHomeFax);
    tel.Phone4.Number = get(p0.cardedOperationPhone);
    tel.Phone5.Number = get(p0.cardedOperationFax);

    tel.Email1.Address = get(p0.cardedPersonEmail);
    tel.Email2.Address = get(p0.cardedCompanyEmail);

    // The untouched "http://" of a new card is no web address.
    more.URL1 = webAddress(p0.cardedPersonWeb);
    more.URL2 = webAddress(p0.cardedCompanyweb);
    more.Comment = getLines(uiExperience->moExperience);
}
