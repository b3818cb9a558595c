// Writes PNG pictures of the card editor pages (also enlarged) and the About window, filled with a sample card, for a
// look by eye: screens <directory>. Run by scripts/screenshots on the offscreen platform.
#include "app/captionedpages.h"
#include "app/formabout.h"
#include "app/formobn.h"
#include "app/scancarddialog.h"
#include "cardbox/cardlist.h"
#include "cardfile/cardform.h"
#include "cardrecord/gbk.h"
#include "cardscan/cardscanner.h"
#include "tests/support/formcontrols.h"
#include "tests/support/gbktext.h"
#include "tests/support/scansamples.h"
#include "uikit/skin.h"
#include "uikit/translation.h"
#include "viewer/formmain.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <iterator>

// Fills one sample card into the editor and photographs the program window by window: the pages in
// turn, the enlarged editor, the question about changes, the QR code, the file menu, the scan
// dialog, the viewer and the About window. The steps share one form and one card, so each must
// leave the form as the next expects it, which is why sizes are put back and popups hidden.
// Windows are shown without waiting for an answer, and pending events are handled before a grab. A
// picture that can't be saved ends the run with 1.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Skin::apply(app);
    InstallChineseTranslation(app);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();

    TFormObn form;
    // A reference into the form's own document, not a copy: the lines below change the open card
    // itself, and the viewer part further down saves the same card through it.
    TmsVCard& c = form.document().card();
    c.Identification.Name.FamilyName = gbk("张");
    c.Identification.Name.GivenName = gbk("明华");
    c.Identification.Name.AdditionalNames = gbk("先生");
    c.Identification.FormattedName = gbk("张明华");
    c.Identification.PersonComment = {gbk("喜欢登山和摄影"), gbk("周末可电话联系")};
    c.TelecomInfo.Email1.Address = "zhang.minghua@example.com";
    c.ExplanatoryInfo.URL1 = "http://zhang.example.com";
    c.DeliveryInfo.Address1.Country = gbk("中国");
    c.DeliveryInfo.Address1.Region = gbk("浙江省");
    c.DeliveryInfo.Address1.Locality = gbk("杭州市");
    c.DeliveryInfo.Address1.ExtendedAddress = gbk("西湖区文三路 88 号");
    c.DeliveryInfo.Address1.PostalCode = "310012";
    c.TelecomInfo.Phone1.Number = "13800138000";
    c.TelecomInfo.Phone2.Number = "0571-88886666";
    c.TelecomInfo.Phone3.Number = "0571-88886667";
    c.BusinessInfo.Company.Name = gbk("杭州远帆科技有限公司");
    c.DeliveryInfo.Address2.Country = gbk("中国");
    c.DeliveryInfo.Address2.Region = gbk("浙江省");
    c.DeliveryInfo.Address2.Locality = gbk("杭州市");
    c.DeliveryInfo.Address2.ExtendedAddress = gbk("滨江区江南大道 100 号");
    c.DeliveryInfo.Address2.PostalCode = "310051";
    c.BusinessInfo.Company.AUnit = gbk("研发部");
    c.BusinessInfo.Title = gbk("项目经理");
    c.TelecomInfo.Phone4.Number = "0571-87654321";
    c.TelecomInfo.Phone5.Number = "0571-87654322";
    c.ExplanatoryInfo.URL2 = "https://www.example.com";
    c.TelecomInfo.Email2.Address = "sales@example.com";
    c.BusinessInfo.CompanyComment = {gbk("专注于企业通信软件。"), gbk("成立于二〇〇八年。")};
    c.ExplanatoryInfo.Comment = {gbk("二〇〇二年 浙江大学 计算机系毕业"), gbk("二〇〇五年起 从事软件开发"),
                                 gbk("二〇一〇年起 任项目经理")};
    // The card was changed behind the controls, so its values are carried into them here; without
    // this the pages would show what they held before.
    form.CardToForm();
    form.sbCardClick();
    form.show();

    const char* captions[] = {"商务名片",     "姓名",         "家庭",     "公司",  "阅历",
                              "发送商务名片", "接受商务名片", "邮箱设置", "名片夹"};
    // The page loop indexes captions by page number, so a page added to the form without a caption
    // stops the build instead of reading past the array.
    static_assert(std::size(captions) == TFormObn::PageCount);
    // A few collected cards for the 名片夹 page.
    const char* const people[][3] = {{"张伟", "维莫拉科技", "13800000001"},
                                     {"曾国藩", "湘军", "13800000002"},
                                     {"单田芳", "鞍山曲艺团", "13800000003"},
                                     {"欧阳修", "翰林院", "13700000005"}};
    // Saved before the page loop reaches the 名片夹 page, which has to find the cards in the card
    // directory.
    for (const auto& person : people) {
        TmsVCard collected;
        collected.Identification.FormattedName = gbk(person[0]);
        collected.BusinessInfo.Company.Name = gbk(person[1]);
        collected.TelecomInfo.Phone1.Number = person[2];
        SaveCardFile(collected, CardList::CardDirectory() + QString::fromUtf8(person[0]) + QStringLiteral(".obn"));
    }
    for (int page = 0; page < TFormObn::PageCount; ++page) {
        Control<CaptionedPages>(form, "nbCard")->setCurrentIndex(page);
        // The caption is set by hand because switching the page by index here goes past the
        // buttons a user would press.
        Control<CaptionedPages>(form, "nbCard")->setCaption(QString::fromUtf8(captions[page]));
        app.processEvents();
        const QString path = QDir(dir).filePath(QStringLiteral("page%1.png").arg(page));
        if (!form.grab().save(path))
            return 1;
    }
    // The editor at its first size and enlarged as a user drags it: the fields wider, the notes taller.
    const auto editorShot = [&](int page, const char* caption, const char* name) {
        Control<CaptionedPages>(form, "nbCard")->setCurrentIndex(page);
        Control<CaptionedPages>(form, "nbCard")->setCaption(QString::fromUtf8(caption));
        app.processEvents();
        return form.grab().save(QDir(dir).filePath(QString::fromLatin1(name)));
    };
    if (!editorShot(TFormObn::PageName, "姓名", "editor.png"))
        return 1;
    // Both enlarged pictures are taken at this one size.
    form.resize(520, 640);
    if (!editorShot(TFormObn::PageName, "姓名", "editor-large.png") ||
        !editorShot(TFormObn::PageBusinessCard, "商务名片", "editor-large-card.png"))
        return 1;
    // Back to the first size, so that the windows placed over the form below are pictured against
    // the normal layout.
    form.resize(TFormObn::BaseWidth, TFormObn::BaseHeight);

    // The question about unsaved changes, with Qt's buttons in Chinese.
    QMessageBox question(QMessageBox::Question, QStringLiteral("Confirm"),
                         QStringLiteral("文件名为 %1 的Velmora已被更改，\n是否保存？").arg(form.DefaultCardPath()),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, &form);
    // Shown with show() and not exec(), which would wait for an answer that nobody gives here.
    question.show();
    app.processEvents();
    if (!question.grab().save(QDir(dir).filePath(QStringLiteral("question.png"))))
        return 1;
    question.hide();

    // The card as a QR code.
    Control<CaptionedPages>(form, "nbCard")->setCurrentIndex(TFormObn::PageBusinessCard);
    Control<QAbstractButton>(form, "sbQrCode")->click();
    app.processEvents();
    // The window is looked up by its object name among the form's children; if there is none, the
    // picture is left out and the run goes on.
    if (auto* qr = form.findChild<QDialog*>(QStringLiteral("QrWindow"))) {
        if (!qr->grab().save(QDir(dir).filePath(QStringLiteral("qr.png"))))
            return 1;
        qr->close();
    }

    // The 文件 menu of the title bar, with its keys.
    if (auto* menu = form.findChild<QMenu*>(QStringLiteral("mnFile"))) {
        // popup() returns at once, unlike exec(), so the open menu can be grabbed in the next
        // lines.
        menu->popup(form.mapToGlobal(QPoint(200, 28)));
        app.processEvents();
        if (!menu->grab().save(QDir(dir).filePath(QStringLiteral("menu.png"))))
            return 1;
        menu->hide();
    }

    // 扫描名片: a phone photo of a drawn card beside the fields read from it.
    {
        const ScanSamples::Truth truth = {
            "欧阳娜娜",      "销售经理",     "北京星河科技有限公司",   "138 1234 5678",
            "010-88886666",  "010-88886667", "nana.ouyang@xinghe.com", "北京市海淀区中关村大街27号星河大厦12层",
            "www.xinghe.com"};
        // A fixed seed gives the same sequence of random numbers in each run, so the drawn photo
        // doesn't change from one run to the next.
        QRandomGenerator random(7);
        const QImage photo = ScanSamples::PhotoOf(
            ScanSamples::DrawCard(truth, ScanSamples::Layout::NameTopLeft, QStringLiteral("WenQuanYi Zen Hei")), -3.0,
            70, random);
        // The scanner is run here directly and its fields handed to the dialog together with the
        // photo, so the picture needs no waiting for a reading in the background.
        CardScanner scanner;
        ScanCardDialog scan;
        scan.show();
        scan.showScan(photo, scanner.scanImage(photo, QStringLiteral("photo")).fields);
        app.processEvents();
        if (!scan.grab().save(QDir(dir).filePath(QStringLiteral("scan.png"))))
            return 1;
        scan.hide();
    }

    // The viewer with the same card, saved as a card file.
    const QString cardPath = QDir(qEnvironmentVariable("VELMORA_HOME")).filePath(QStringLiteral("张明华.obn"));
    SaveCardFile(c, cardPath);
    TFormmain viewer({cardPath}, QStringLiteral("ViewOrvex"));
    viewer.show();
    // The viewer tells by started() when it is ready, and the loop runs until then. The connection
    // is made after show(), so this relies on the signal coming from the event loop and not from
    // within show().
    QEventLoop settle;
    QObject::connect(&viewer, &TFormmain::started, &settle, &QEventLoop::quit);
    settle.exec();
    if (!viewer.grab().save(QDir(dir).filePath(QStringLiteral("viewer.png"))))
        return 1;
    viewer.hide();

    TFormabout about(&form);
    about.showOver(&form);
    app.processEvents();
    // The last picture decides the exit code: 0 when it was written, 1 when not, as with the
    // earlier ones.
    return about.grab().save(QDir(dir).filePath(QStringLiteral("about.png"))) ? 0 : 1;
}
