#pragma once

// Cards and helpers shared by the card record, card file and command-line tests.

#include "cardrecord/vcard.h"
#include "tests/support/gbktext.h"

#include <QByteArrayList>
#include <QString>
#include <csignal>
#include <sys/resource.h>

// The card of the documented example: fourteen lines of card text.
inline TmsVCard ExampleCard()
{
    TmsVCard card;
    TmsNameRec& name = card.Identification.Name;
    name.FamilyName = gbk("王");
    name.GivenName = gbk("小明");
    name.AdditionalNames = gbk("先生");
    card.Identification.FormattedName = gbk("王小明");
    card.Identification.PersonComment = {gbk("热爱旅游"), "Likes music"};
    TmsAddressRec& home = card.DeliveryInfo.Address1;
    home.Attributes.set(msaHome);
    home.ExtendedAddress = gbk("中山路1号");
    home.Locality = gbk("广州");
    home.Region = gbk("广东");
    home.PostalCode = "510-000";
    home.Country = gbk("中国");
    card.DeliveryInfo.Address2.Attributes.set(msaWork);
    card.TelecomInfo.Phone1.Number = "138-000-000";
    card.TelecomInfo.Phone2.Attributes.set(mstHome).set(mstVoice);
    card.TelecomInfo.Phone2.Number = "020-123-456";
    card.BusinessInfo.Title = gbk("经理");
    card.BusinessInfo.Company.Name = gbk("某某公司");
    card.BusinessInfo.Company.AUnit = gbk("销售部");
    card.ExplanatoryInfo.Comment = {gbk("十年销售经验")};
    return card;
}

// A card with every field set to a value of its own, attributes and e-mail types included.
inline TmsVCard FilledCard()
{
    TmsVCard card;
    TmsNameRec& name = card.Identification.Name;
    name.FamilyName = "family";
    name.GivenName = "given";
    name.AdditionalNames = "additional";
    name.Prefix = "prefix";
    name.Suffix = "suffix";
    card.Identification.FormattedName = "formatted";
    card.Identification.PersonComment = {"person 1", "person 2"};
    int n = 0;
    for (TmsAddressRec* a : {&card.DeliveryInfo.Address1, &card.DeliveryInfo.Address2}) {
        const QByteArray tag = QByteArray::number(++n);
        a->Attributes.set(n == 1 ? msaHome : msaWork).set(msaPostal);
        a->POAddress = "po" + tag;
        a->ExtendedAddress = "ext" + tag;
        a->Street = "street" + tag;
        a->Locality = "city" + tag;
        a->Region = "region" + tag;
        a->PostalCode = "code" + tag;
        a->Country = "country" + tag;
    }
    TmsTelecomInfo& t = card.TelecomInfo;
    n = 0;
    for (TmsPhoneRec* p : {&t.Phone1, &t.Phone2, &t.Phone3, &t.Phone4, &t.Phone5}) {
        p->Attributes.set(std::size_t(n));
        p->Number = "phone" + QByteArray::number(++n);
    }
    t.Email1.EmailType = mseInternet;
    t.Email1.Address = "one@example.org";
    t.Email2.EmailType = mseCompany;
    t.Email2.Address = "two@example.org";
    card.BusinessInfo.Title = "title";
    card.BusinessInfo.Role = "role";
    card.BusinessInfo.Company.Name = "company";
    card.BusinessInfo.Company.AUnit = "unit";
    card.BusinessInfo.CompanyComment = {"company note"};
    card.ExplanatoryInfo.Comment = {"comment 1", "", "comment 3"};
    card.ExplanatoryInfo.URL1 = "http://one.example.org";
    card.ExplanatoryInfo.URL2 = "http://two.example.org";
    return card;
}

// The card text of a card, for failure messages.
inline QByteArray Dump(const TmsVCard& card)
{
    QByteArrayList lines;
    card.SaveToStrings(lines);
    return lines.join('\n');
}

// Makes every write past limit bytes fail (EFBIG) while it lives, so that a writer meets a full
// disk even when the tests run as root, for whom permissions are no obstacle.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = m_old;
        capped.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};
