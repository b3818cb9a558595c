// Writes PNG pictures of the card editor pages and the About window, filled with a sample card, for a look by eye:
// screens <directory>. Run by scripts/screenshots on the offscreen platform.
#include "captionedpages.h"
#include "formabout.h"
#include "formobn.h"
#include "gbk.h"
#include "skin.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

namespace {
QByteArray g(const char* utf8)
{
    return Gbk::fromUnicode(QString::fromUtf8(utf8));
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Skin::apply(app);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();

    TFormObn form;
    TmsVCard& c = form.msVCard1;
    c.Identification.Name.FamilyName = g("张");
    c.Identification.Name.GivenName = g("明华");
    c.Identification.Name.AdditionalNames = g("先生");
    c.Identification.FormattedName = g("张明华");
    c.Identification.PersonComment = {g("喜欢登山和摄影"), g("周末可电话联系")};
    c.TelecomInfo.Email1.Address = "zhang.minghua@example.com";
    c.ExplanatoryInfo.URL1 = "http://zhang.example.com";
    c.DeliveryInfo.Address1.Country = g("中国");
    c.DeliveryInfo.Address1.Region = g("浙江省");
    c.DeliveryInfo.Address1.Locality = g("杭州市");
    c.DeliveryInfo.Address1.ExtendedAddress = g("西湖区文三路 88 号");
    c.DeliveryInfo.Address1.PostalCode = "310012";
    c.TelecomInfo.Phone1.Number = "13800138000";
    c.TelecomInfo.Phone2.Number = "0571-88886666";
    c.TelecomInfo.Phone3.Number = "0571-88886667";
    c.BusinessInfo.Company.Name = g("杭州远帆科技有限公司");
    c.DeliveryInfo.Address2.Country = g("中国");
    c.DeliveryInfo.Address2.Region = g("浙江省");
    c.DeliveryInfo.Address2.Locality = g("杭州市");
    c.DeliveryInfo.Address2.ExtendedAddress = g("滨江区江南大道 100 号");
    c.DeliveryInfo.Address2.PostalCode = "310051";
    c.BusinessInfo.Company.AUnit = g("研发部");
    c.BusinessInfo.Title = g("项目经理");
    c.TelecomInfo.Phone4.Number = "0571-87654321";
    c.TelecomInfo.Phone5.Number = "0571-87654322";
    c.ExplanatoryInfo.URL2 = "https://www.example.com";
    c.TelecomInfo.Email2.Address = "sales@example.com";
    c.BusinessInfo.CompanyComment = {g("专注于企业通信软件。"), g("成立于二〇〇八年。")};
    c.ExplanatoryInfo.Comment = {g("二〇〇二年 浙江大学 计算机系毕业"), g("二〇〇五年起 从事软件开发"),
                                 g("二〇一〇年起 任项目经理")};
    form.CardToForm();
    form.sbCardClick();
    form.show();

    const char* captions[] = {"商务名片", "姓名", "家庭", "公司", "阅历", "发送商务名片", "接受商务名片", "邮箱设置"};
    for (int page = 0; page < TFormObn::PageCount; ++page) {
        form.nbCard->setCurrentIndex(page);
        form.nbCard->setCaption(QString::fromUtf8(captions[page]));
        app.processEvents();
        const QString path = QDir(dir).filePath(QStringLiteral("page%1.png").arg(page));
        if (!form.grab().save(path))
            return 1;
    }
    TFormabout about(&form);
    about.showOver(&form);
    app.processEvents();
    return about.grab().save(QDir(dir).filePath(QStringLiteral("about.png"))) ? 0 : 1;
}
