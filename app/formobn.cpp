#include "app/formobn.h"

#include "app/captionedpages.h"
#include "app/cardbookwindow.h"
#include "app/cardboxpage.h"
#include "app/formabout.h"
#include "app/mailsettingpage.h"
#include "app/receivecardpage.h"
#include "app/sendcardpage.h"
#include "cardfile/paths.h"
#include "ui_pagebusinesscard.h"
#include "ui_pagecompany.h"
#include "ui_pageexperience.h"
#include "ui_pagehome.h"
#include "ui_pagename.h"
#include "uikit/dialogs.h"
#include "uikit/flattitlebar.h"
#include "uikit/qrwindow.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTemporaryDir>
#include <QToolButton>

namespace {
// Null before the window is constructed and after it is destroyed, so callers of FormObn() that
// may run at those times must check the result.
TFormObn* g_formObn = nullptr;

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, QRect geometry)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setFocusPolicy(Qt::TabFocus); // reached by Tab; a click leaves the focus in the field
    // Enter presses the button that has the focus, as Space does; outside a dialog Qt takes Enter
    // only for auto-default buttons.
    b->setAutoDefault(true);
    return b;
}
} // namespace

TFormObn* FormObn()
{
    return g_formObn;
}

TFormObn::TFormObn(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    g_formObn = this;
    setObjectName(QStringLiteral("FormObn"));
    setWindowTitle(QStringLiteral("Velmora--Quorin"));
    setAttribute(Qt::WA_StyledBackground);
    setMinimumSize(BaseWidth, BaseHeight);
    resize(BaseWidth, BaseHeight);
    move(218, 154);

    buildTitleBar();
    buildNavigation();
    buildPages();
    installMailPages();
    noteStretchingControls();
    connectEditor();
    FormCreate();
}

// Defined in this file because the unique_ptr members need the complete Ui page classes, which the
// header only forward-declares.
TFormObn::~TFormObn()
{
    // Clears the pointer only if it still names this window, so destroying an older instance would
    // not unregister a newer one.
    if (g_formObn == this)
        g_formObn = nullptr;
}

QString TFormObn::DefaultCardPath()
{
    return CardDocument::defaultCardPath();
}

void TFormObn::buildTitleBar()
{
    FlatTitlebar1 = new FlatTitleBar(this);
    FlatTitlebar1->setObjectName(QStringLiteral("FlatTitlebar1"));
    FlatTitlebar1->setGeometry(0, 0, 298, 28);
    FlatTitlebar1->setCaption(QStringLiteral("Velmora"));

    auto titleButton = [this](const char* name, const QString& caption, int left) {
        auto* b = new QToolButton(FlatTitlebar1);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(caption);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::TabFocus); // reached by Tab; a click leaves the focus in the field
        b->setGeometry(left, 3, 23, 22);
        QFont f(QStringLiteral("宋体"));
        f.setPixelSize(12);
        f.setBold(true);
        b->setFont(f);
        return b;
    };
    sbclose = titleButton("sbclose", QStringLiteral("×"), 267);
    sbhelp = titleButton("sbhelp", QStringLiteral("？"), 244);
    connect(sbclose, &QToolButton::clicked, this, &TFormObn::sbcloseClick);
    connect(sbhelp, &QToolButton::clicked, this, &TFormObn::sbhelpClick);
    sbFileMenu = titleButton("sbFileMenu", QStringLiteral("文件"), 200);
    sbFileMenu->setFixedWidth(42);
    sbFileMenu->setPopupMode(QToolButton::InstantPopup);
    sbFileMenu->setMenu(buildFileMenu());
    // F10 and Alt+F open the menu from the keyboard, as a menu bar's first menu opens; no label
    // of the pages takes F.
    auto* openMenu = new QAction(this);
    openMenu->setObjectName(QStringLiteral("acFileMenu"));
    openMenu->setShortcuts({QKeySequence(Qt::Key_F10), QKeySequence(Qt::ALT | Qt::Key_F)});
    openMenu->setShortcutContext(Qt::WindowShortcut);
    addAction(openMenu);
    connect(openMenu, &QAction::triggered, this, &TFormObn::openFileMenu);
}

void TFormObn::openFileMenu()
{
    QMenu* menu = sbFileMenu->menu();
    // popup, not exec: the window's event loop goes on; the first command is chosen, so that the
    // arrow keys and Enter work at once.
    menu->popup(sbFileMenu->mapToGlobal(QPoint(0, sbFileMenu->height())));
    menu->setActiveAction(menu->actions().value(0));
}

QMenu* TFormObn::buildFileMenu()
{
    // The document commands with the desktop's standard keys; the actions belong to the window,
    // so the keys work wherever the focus is, the menu closed.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnFile"));
    const auto command = [this, menu](const char* name, const QString& text, QKeySequence keys, auto handler) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    command("acNew", QStringLiteral("新建名片(&N)"), QKeySequence::New, &TFormObn::bnCreateCardClick);
    command("acOpen", QStringLiteral("打开名片(&O)..."), QKeySequence::Open, &TFormObn::bnOpenCardClick);
    m_recentMenu = menu->addMenu(QStringLiteral("最近打开的文件(&F)"));
    m_recentMenu->setObjectName(QStringLiteral("mnRecent"));
    rebuildRecentMenu();
    command("acSave", QStringLiteral("保存名片(&S)"), QKeySequence::Save, &TFormObn::bnSaveCardClick);
    command("acSaveAs", QStringLiteral("另存为(&A)..."), QKeySequence(QStringLiteral("Ctrl+Shift+S")),
            &TFormObn::bnSaveAsCardClick);
    command("acRevert", QStringLiteral("恢复到已保存(&R)"), QKeySequence(), &TFormObn::bnRevertCardClick);
    command("acMarkOwnCard", QStringLiteral("设为我的名片(&M)"), QKeySequence(), &TFormObn::bnMarkOwnCardClick);
    menu->addSeparator();
    command("acPrint", QStringLiteral("打印(&P)..."), QKeySequence::Print, &TFormObn::bnPrintCardClick);
    command("acExportPdf", QStringLiteral("导出为 PDF(&D)..."), QKeySequence(), &TFormObn::bnExportPdfClick);
    menu->addSeparator();
    command("acScanCard", QStringLiteral("扫描名片(&C)..."), QKeySequence(), &TFormObn::bnScanCardClick);
    menu->addSeparator();
    command("acQuit", QStringLiteral("退出(&Q)"), QKeySequence(QStringLiteral("Ctrl+Q")), &TFormObn::sbcloseClick);
    return menu;
}

void TFormObn::buildNavigation()
{
    bsSkinPanel1 = new QFrame(this);
    bsSkinPanel1->setObjectName(QStringLiteral("bsSkinPanel1"));
    bsSkinPanel1->setFrameShape(QFrame::Box);
    bsSkinPanel1->setGeometry(3, 28, 70, 426);

    bsSkinSpeedButton1 = makeButton(bsSkinPanel1, "bsSkinSpeedButton1", QStringLiteral("商务名片"), {4, 4, 62, 29});
    sbCard = makeButton(bsSkinPanel1, "sbCard", QStringLiteral("详细信息"), {4, 33, 62, 29});

    pelCard = new QFrame(bsSkinPanel1);
    pelCard->setObjectName(QStringLiteral("pelCard"));
    pelCard->setFrameShape(QFrame::Box);
    // Ends at 63 + 98 = 161, exactly where pelControl starts; sbCardClick relies on the two being
    // stacked without a gap.
    pelCard->setGeometry(5, 63, 59, 98);
    bsSkinSpeedButton3 = makeButton(pelCard, "bsSkinSpeedButton3", QStringLiteral("姓名"), {4, 3, 51, 23});
    bsSkinSpeedButton4 = makeButton(pelCard, "bsSkinSpeedButton4", QStringLiteral("家庭"), {4, 26, 51, 23});
    bsSkinSpeedButton5 = makeButton(pelCard, "bsSkinSpeedButton5", QStringLiteral("公司"), {4, 49, 51, 23});
    bsSkinSpeedButton6 = makeButton(pelCard, "bsSkinSpeedButton6", QStringLiteral("阅历"), {4, 72, 51, 23});

    pelControl = new QWidget(bsSkinPanel1);
    pelControl->setObjectName(QStringLiteral("pelControl"));
    pelControl->setGeometry(3, 161, 64, 264);
    int top = 1;
    // top is captured by reference and grows by 29 per call, so the order of the calls is the
    // order on screen. The ninth button starts at 1 + 8 * 29 = 233 and ends at 262, inside the
    // panel's height of 264; a tenth would need a taller panel.
    auto command = [this, &top](const char* name, const QString& caption) {
        QPushButton* b = makeButton(pelControl, name, caption, {1, top, 62, 29});
        top += 29;
        return b;
    };
    bnCreateCard = command("bnCreateCard", QStringLiteral("新建名片"));
    bnSaveCard = command("bnSaveCard", QStringLiteral("保存名片"));
    bnOpenCard = command("bnOpenCard", QStringLiteral("打开名片"));
    sbSendMailPage = command("sbSendMailPage", QStringLiteral("发送名片"));
    bnReceiveCard = command("bnReceiveCard", QStringLiteral("接收名片"));
    bnCardBox = command("bnCardBox", QStringLiteral("名片夹"));
    bnMailSet = command("bnMailSet", QStringLiteral("邮箱设置"));
    bsSkinSpeedButton9 = command("bsSkinSpeedButton9", QStringLiteral("关于作者"));
    bsSkinSpeedButton2 = command("bsSkinSpeedButton2", QStringLiteral("退出程序"));

    connect(bsSkinSpeedButton1, &QPushButton::clicked, this, &TFormObn::bsSkinSpeedButton1Click);
    connect(sbCard, &QPushButton::clicked, this, &TFormObn::sbCardClick);
    connect(bsSkinSpeedButton3, &QPushButton::clicked, this, &TFormObn::bsSkinSpeedButton3Click);
    connect(bsSkinSpeedButton4, &QPushButton::clicked, this, &TFormObn::bsSkinSpeedButton4Click);
    connect(bsSkinSpeedButton5, &QPushButton::clicked, this, &TFormObn::bsSkinSpeedButton5Click);
    connect(bsSkinSpeedButton6, &QPushButton::clicked, this, &TFormObn::bsSkinSpeedButton6Click);
    connect(sbSendMailPage, &QPushButton::clicked, this, &TFormObn::sbSendMailPageClick);
    connect(bnReceiveCard, &QPushButton::clicked, this, &TFormObn::bnReceiveCardClick);
    connect(bnMailSet, &QPushButton::clicked, this, &TFormObn::bnMailSetClick);
    connect(bnCardBox, &QPushButton::clicked, this, &TFormObn::bnCardBoxClick);
    connect(bsSkinSpeedButton9, &QPushButton::clicked, this, &TFormObn::bsSkinSpeedButton9Click);
    connect(bsSkinSpeedButton2, &QPushButton::clicked, this, &TFormObn::sbcloseClick);
    connect(bnCreateCard, &QPushButton::clicked, this, &TFormObn::bnCreateCardClick);
    connect(bnSaveCard, &QPushButton::clicked, this, &TFormObn::bnSaveCardClick);
    connect(bnOpenCard, &QPushButton::clicked, this, &TFormObn::bnOpenCardClick);
}

void TFormObn::buildPages()
{
    nbCard = new CaptionedPages(this);
    nbCard->setObjectName(QStringLiteral("nbCard"));
    nbCard->setGeometry(74, 28, 220, 426);
    nbCard->setCaption(QStringLiteral("商务名片"));

    // Works for each of the five Ui pointers: the page class is deduced from the unique_ptr passed
    // in, and the pointer keeps the generated control list alive for the code that fills and reads
    // the fields.
    auto editorPage = [this](auto& ui) {
        using UiType = typename std::remove_reference_t<decltype(ui)>::element_type;
        ui = std::make_unique<UiType>();
        auto* page = new QWidget;
        ui->setupUi(page);
        nbCard->addPage(page);
    };
    // The calls, and the placeholder names after them, must follow the order of the Page enum,
    // because pages are addressed by those numbers.
    editorPage(uiBusinessCard);
    editorPage(uiName);
    editorPage(uiHome);
    editorPage(uiCompany);
    editorPage(uiExperience);
    for (const char* name : {"SendCard", "ReceiveCard", "MailSetting", "CardBox"}) {
        // Holds the index of a later page, and carries the object name that installPage passes on
        // to the real page.
        auto* placeholder = new QWidget;
        placeholder->setObjectName(QString::fromLatin1(name));
        nbCard->addPage(placeholder);
    }
    // "二维码" at the right of the summary page's caption bar: the card as it stands in the editor.
    sbQrCode = new QPushButton(QStringLiteral("二维码"), nbCard);
    sbQrCode->setObjectName(QStringLiteral("sbQrCode"));
    // Placed from the right edge: 220 - 52 = 168, and with a width of 50 it stops two pixels short
    // of the edge.
    sbQrCode->setGeometry(nbCard->width() - 52, 1, 50, CaptionedPages::CaptionHeight - 2);
    sbQrCode->setFocusPolicy(Qt::TabFocus);
    connect(sbQrCode, &QPushButton::clicked, this, &TFormObn::sbQrCodeClick);
    // The button is a child of nbCard, not of the summary page, so it does not disappear with that
    // page and has to be shown and hidden here. Connected before the first switch below, so that
    // switch already reaches it.
    connect(nbCard, &CaptionedPages::currentChanged, sbQrCode,
            [this](int index) { sbQrCode->setVisible(index == PageBusinessCard); });
    // The design page; the start sequence switches to the summary page.
    nbCard->setCurrentIndex(PageReceiveCard);
    // Connected after the initial switch, so that switch does not run nbCardPageChanged while the
    // window is still being built.
    connect(nbCard, &CaptionedPages::currentChanged, this, &TFormObn::nbCardPageChanged);
}

void TFormObn::sbQrCodeClick()
{
    runGuarded(this, [this] {
        FormToCard(); // unsaved edits included
        ShowQrWindow(m_document.card(), this);
    });
}

void TFormObn::installPage(int index, QWidget* page)
{
    // Accepts indexes 5 to 8; the editor pages 0 to 4 cannot be replaced. With another index or a
    // null page nothing happens, and page stays with the caller.
    if (index < PageSendCard || index > PageCardBox || !page)
        return;
    // Must come before replacePage: afterwards page(index) would no longer be the placeholder
    // whose name is wanted.
    page->setObjectName(nbCard->page(index)->objectName());
    nbCard->replacePage(index, page);
}

void TFormObn::installMailPages()
{
    // The send, received-cards and mail settings pages are put in place here (installPage), before
    // the start sequence fills them.
    m_mailSettingPage = new MailSettingPage(m_mailSettings, m_mailSettingsModified);
    installPage(PageMailSetting, m_mailSettingPage);
    m_sendCardPage = new SendCardPage(m_document, m_mailSettings, [this] { FormToCard(); });
    connect(m_sendCardPage, &SendCardPage::fillSubjectRequested, this,
            [this] { nbCard->setCurrentIndex(PageBusinessCard); });
    installPage(PageSendCard, m_sendCardPage);
    m_receiveCardPage = new ReceiveCardPage(m_document, m_mailSettings, *this);
    m_receiveCardPage->setReplaceCardQuestion([this] { return PromptSaveIfModified(); });
    connect(m_receiveCardPage, &ReceiveCardPage::cardShown, this, [this] { ShowReplacedCard(true); });
    installPage(PageReceiveCard, m_receiveCardPage);
    installCardBook();
}

void TFormObn::installCardBook()
{
    m_cardBook = new CardBookWindow(m_document, this);
    m_cardBoxPage = &m_cardBook->page();
    m_cardBoxPage->setReplaceCardQuestion([this] { return PromptSaveIfModified(); });
    // 编辑 and 发送… go on in the editor: it comes to the front.
    connect(m_cardBoxPage, &CardBoxPage::cardShown, this, [this] {
        ShowReplacedCard(true);
        bringToFront();
    });
    connect(m_cardBoxPage, &CardBoxPage::sendRequested, this, [this](const QStringList& addresses) {
        bringToFront();
        sbSendMailPageClick();
        m_sendCardPage->setRecipients(addresses);
    });
    connect(m_cardBoxPage, &CardBoxPage::scanCardRequested, this, &TFormObn::bnScanCardClick);
    // Cards a receive stored show in the collection at once.
    connect(m_receiveCardPage, &ReceiveCardPage::listingFinished, m_cardBoxPage, &CardBoxPage::refreshCollection);
}

void TFormObn::bringToFront()
{
    show();
    raise();
    activateWindow();
}

void TFormObn::showCardBook()
{
    m_cardBook->showAndRaise();
}

void TFormObn::paintEvent(QPaintEvent*)
{
    // A 6-pixel frame, showing in the margins the child controls leave.
    QPainter painter(this);
    QPen pen(QColor(0, 64, 0));
    pen.setWidth(6);
    // Keeps the frame's corners square; QPen's default join would cut them off.
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(QColor(0, 55, 28));
    // The pen is centred on the outline, so insetting by half its width keeps the whole frame
    // inside the window: on the left it covers x 0 to 6, on the right 292 to 298.
    painter.drawRect(rect().adjusted(3, 3, -3, -3));
}

void TFormObn::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimized window,
    // and must not repeat the start steps. FormShow does run again whenever the program itself
    // hides and shows the window.
    if (!event->spontaneous())
        FormShow();
}

void TFormObn::showPage(int index, const QString& caption)
{
    // The switch comes first, so the caption given here replaces one that a currentChanged handler
    // might set.
    nbCard->setCurrentIndex(index);
    nbCard->setCaption(caption);
}

void TFormObn::bsSkinSpeedButton1Click()
{
    showPage(PageBusinessCard, QStringLiteral("商务名片"));
}

void TFormObn::bsSkinSpeedButton3Click()
{
    showPage(PageName, QStringLiteral("姓名"));
}

void TFormObn::bsSkinSpeedButton4Click()
{
    showPage(PageHome, QStringLiteral("家庭"));
}

void TFormObn::bsSkinSpeedButton5Click()
{
    showPage(PageCompany, QStringLiteral("公司"));
}

void TFormObn::bsSkinSpeedButton6Click()
{
    showPage(PageExperience, QStringLiteral("阅历"));
}

void TFormObn::sbSendMailPageClick()
{
    showPage(PageSendCard, QStringLiteral("发送商务名片"));
}

void TFormObn::bnReceiveCardClick()
{
    // The caption reads "接受" while the button reads "接收"; both are shown as they stand.
    showPage(PageReceiveCard, QStringLiteral("接受商务名片"));
}

void TFormObn::bnCardBoxClick()
{
    showCardBook();
}

void TFormObn::bnMailSetClick()
{
    showPage(PageMailSetting, QStringLiteral("邮箱设置"));
}

void TFormObn::sbCardClick()
{
    // Reads the current places of sbCard and pelCard rather than fixed numbers.
    if (!pelCard->isHidden()) {
        // With the detail buttons hidden, the command panel moves up to the bottom of sbCard: 33 +
        // 29 = 62 instead of 161. The test above uses isHidden because isVisible is also false
        // while the window itself is not shown.
        pelCard->hide();
        pelControl->move(pelControl->x(), sbCard->y() + sbCard->height());
    } else {
        // A hidden widget keeps its geometry, so pelCard still gives 63 + 98 = 161 here. Moving
        // the panel first clears the space before the buttons appear.
        pelControl->move(pelControl->x(), pelCard->y() + pelCard->height());
        pelCard->show();
    }
}

void TFormObn::bsSkinSpeedButton9Click()
{
    // The dialog is handed in through setFormabout and is not deleted by this class; until it is
    // set, the button does nothing.
    if (m_about)
        m_about->showOver(this);
}
