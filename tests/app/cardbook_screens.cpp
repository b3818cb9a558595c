// Writes pictures of the window 名片夹 at its first size and enlarged (cardbook.png,
// cardbook-large.png), then with the columns 电话 and 城市 of the home page shown and sorted by the
// first (cardbook-fields.png), and the header's menu open (cardbook-menu.png, on an X server), with a collection of
// sample cards and an iPhone contact chosen, for a look by eye: cardbook_screens <directory> <apple30.vcf>, with
// VELMORA_HOME set to an empty folder.
#include "app/cardbookwindow.h"
#include "app/cardboxpage.h"
#include "app/formobn.h"
#include "cardbox/cardlist.h"
#include "cardbox/collection.h"
#include "cardbox/collectionmodel.h"
#include "cardfile/cardform.h"
#include "cardrecord/gbk.h"
#include "uikit/skin.h"
#include "uikit/translation.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

// Drives the real main window through its card collection window and saves a picture at each
// stage. Twelve invented cards go to disk first, because the form reads the card directory when
// its collection window is opened. A vCard file is then imported, groups are set straight in the
// store, and the model is reloaded before the first picture. Each later stage builds on the state
// the one before left: the larger size stays for the column picture, and the shown columns stay
// for the menu picture.
void SampleCards()
{
    const char* const people[][4] = {
        {"张伟", "维莫拉科技", "产品经理", "zhang.wei@example.com"},
        {"曾国藩", "湘军", "统帅", "zgf@example.com"},
        {"单田芳", "鞍山曲艺团", "评书演员", ""},
        {"李娜", "维莫拉科技", "工程师", "li.na@example.com"},
        {"王芳", "远帆科技", "设计师", "wang.fang@example.com"},
        {"欧阳修", "翰林院", "学士", "oyx@example.com"},
        {"陈静", "杭州西湖茶社", "店长", "chen.jing@example.com"},
        {"赵磊", "北方物流", "司机", ""},
        {"刘洋", "深圳海岸电子", "销售总监", "liu.yang@example.com"},
        {"黄敏", "广州白云医院", "医生", "huang@example.com"},
        {"吴刚", "月宫桂花酒业", "酿酒师", "wugang@example.com"},
        {"Smith John", "Acme Inc.", "CTO", "john@acme.example"},
    };
    // The names, companies and titles are UTF-8 in the table and are converted to GBK for the card
    // record; the e-mail addresses are plain ASCII and go in as they stand.
    for (const auto& p : people) {
        TmsVCard card;
        card.Identification.FormattedName = Gbk::fromUnicode(QString::fromUtf8(p[0]));
        card.BusinessInfo.Company.Name = Gbk::fromUnicode(QString::fromUtf8(p[1]));
        card.BusinessInfo.Title = Gbk::fromUnicode(QString::fromUtf8(p[2]));
        card.TelecomInfo.Email1.Address = p[3];
        // The number is derived from the name, so different people get different-looking numbers
        // without a further table column. The remainder is not padded: 4711 would give 1384711,
        // while an eight-digit remainder gives the usual eleven digits.
        card.TelecomInfo.Phone1.Number = "138" + QByteArray::number(qHash(QByteArray(p[0])) % 100000000);
        card.TelecomInfo.Phone2.Number = "010-" + QByteArray::number(qHash(QByteArray(p[1])) % 10000000);
        card.DeliveryInfo.Address1.Locality = Gbk::fromUnicode(QStringLiteral("北京"));
        SetEditorKinds(card);
        // The file is named after the person, and main() relies on this when it sets groups by
        // names such as 张伟.obn.
        SaveCardFile(card, CardList::CardDirectory() + QString::fromUtf8(p[0]) + QStringLiteral(".obn"));
    }
}

void Grab(QWidget& window, const QString& path)
{
    // Runs the event loop for 200 ms, so that pending layout and paint events are handled before
    // the window is grabbed.
    QTest::qWait(200);
    window.grab().save(path);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationDisplayName(QStringLiteral("Velmora"));
    Skin::apply(app);
    InstallChineseTranslation(app);
    // Both the output directory and the vCard file are needed; without them the program ends with
    // 2 before any card is written.
    if (argc < 3)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    SampleCards();

    TFormObn form;
    form.showCardBook();
    CardBookWindow& window = form.cardBook();
    CardCollection& collection = *window.page().collection();
    collection.importVCards(QString::fromLocal8Bit(argv[2]));
    for (const char* name : {"张伟.obn", "李娜.obn"})
        collection.store().setCategories(QString::fromUtf8(name), {QStringLiteral("同事")});
    collection.store().setCategories(QStringLiteral("王芳.obn"), {CardBookWindow::StarGroup});
    // The groups were written to the store behind the window's back, so the collection is
    // refreshed first and the model reloaded from it after; the other way round the model would
    // read the old state.
    collection.refresh();
    window.page().model()->reload();
    QTreeView* list = window.page().list();
    // 李思 is not among the sample cards but comes with the imported file; making the row current
    // fills the detail beside the list.
    for (int row = 0; row < list->model()->rowCount(); ++row)
        if (list->model()->index(row, 0).data().toString() == QStringLiteral("李思"))
            list->setCurrentIndex(list->model()->index(row, 0));
    Grab(window, QDir(dir).filePath(QStringLiteral("cardbook.png")));
    window.resize(1500, 900);
    Grab(window, QDir(dir).filePath(QStringLiteral("cardbook-large.png")));
    for (const char* key : {"TelecomInfo.Phone2.Number", "DeliveryInfo.Address1.Locality"})
        list->header()->setSectionHidden(CollectionModel::ColumnOfField(QString::fromLatin1(key)), false);
    list->sortByColumn(CollectionModel::ColumnOfField(u"TelecomInfo.Phone2.Number"), Qt::AscendingOrder);
    Grab(window, QDir(dir).filePath(QStringLiteral("cardbook-fields.png")));
    // The header's menu with the home page's fields open, grabbed from the screen (an X server's).
    QTimer::singleShot(300, &window, [&window, dir] {
        auto* menu = window.findChild<QMenu*>(QStringLiteral("mnColumns"));
        auto* home = menu ? menu->findChild<QMenu*>(QStringLiteral("mnColumnsHome")) : nullptr;
        if (!home)
            return;
        menu->setActiveAction(home->menuAction());
        // Puts the submenu at the right edge of the menu, level with its own entry, as it would
        // open under the mouse.
        home->popup(menu->geometry().topRight() + QPoint(0, menu->actionGeometry(home->menuAction()).y()));
        QTimer::singleShot(300, menu, [menu, dir] {
            QGuiApplication::primaryScreen()->grabWindow(0).save(
                QDir(dir).filePath(QStringLiteral("cardbook-menu.png")));
            // Closing the menu ends its event loop, so the emit below returns and the program can
            // finish.
            menu->close();
        });
    });
    emit list->header()->customContextMenuRequested(QPoint(400, 5));
    return 0;
}
