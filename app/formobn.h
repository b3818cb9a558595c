#pragma once

#include "app/carddocument.h"
#include "app/formobnmemory.h"
#include "cardrecord/vcard.h"
#include "mail/mailsettings.h"

#include <QWidget>
#include <memory>
#include <vector>

class CaptionedPages;
class CardBookWindow;
class CardBoxPage;
class FlatTitleBar;
class MailSettingPage;
class ReceiveCardPage;
class SendCardPage;
class QFrame;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSizeGrip;
class QToolButton;
class TFormabout;
namespace Ui {
class PageBusinessCard;
class PageName;
class PageHome;
class PageCompany;
class PageExperience;
} // namespace Ui

// The main window of Orvex: a frameless window with its own title bar, a column of navigation and
// command buttons and the page control nbCard. Pages 0-4 are the card editor; pages 5-7 (sending,
// received cards, mail settings) are plugged in with installPage(). Page 8 stays empty: 名片夹 has
// a window of its own (CardBookWindow), which 名片夹 brings up.
class TFormObn : public QWidget {
    Q_OBJECT
public:
    enum Page {
        PageBusinessCard,
        PageName,
        PageHome,
        PageCompany,
        PageExperience,
        PageSendCard,
        PageReceiveCard,
        PageMailSetting,
        PageCardBox,
        PageCount
    };

    // The window's first size; it may grow, not shrink.
    static constexpr int BaseWidth = 298;
    static constexpr int BaseHeight = 461;

    explicit TFormObn(QWidget* parent = nullptr);
    ~TFormObn() override;

    // The card and its file.
    CardDocument& document() { return m_document; }
    // The mail settings in memory; only the settings page writes them.
    ::MailSettings& mailSettings() { return m_mailSettings; }
    bool mailSettingsModified() const { return m_mailSettingsModified; }

    // The working file of a card that has no file of its own.
    static QString DefaultCardPath();

    // Replaces the placeholder of page 5, 6 or 7 by the real page; the page's object name is kept.
    void installPage(int index, QWidget* page);

    // 名片夹, the address book window (created with the window, shown on demand).
    CardBookWindow& cardBook() const { return *m_cardBook; }
    void showCardBook();

    // The copy between the document's card and the 43 editor controls. Neither touches the
    // modified flag: every caller that fills the form clears it afterwards.
    void CardToForm();
    void FormToCard();

    TFormabout* Formabout() const { return m_about; }
    void setFormabout(TFormabout* about) { m_about = about; }

public slots:
    void FormCreate();
    void FormShow();
    void sbcloseClick();
    void sbhelpClick();
    void sbCardClick();
    void bsSkinSpeedButton9Click();

    void bsSkinSpeedButton1Click();
    void bsSkinSpeedButton3Click();
    void bsSkinSpeedButton4Click();
    void bsSkinSpeedButton5Click();
    void bsSkinSpeedButton6Click();
    void sbSendMailPageClick();
    void bnReceiveCardClick();
    void bnMailSetClick();
    void bnCardBoxClick();
    void sbQrCodeClick();

    // Change handlers of the editor controls: mark the card modified and mirror into the twin.
    void cardedNameChange();
    void edFamilyNameChange();
    void bsSkinSpeedButton7Click();
    void bsSkinSpeedButton8Click();

    // Runs on every change of the shown page of nbCard.
    void nbCardPageChanged();

    // Steps of the start and close sequences that the mail and document code supply.
    void LoadMailSettings();
    void RegisterFileTypeStep();
    // Whether the close goes on; asks about a running mailbox retrieval and aborts it on Yes.
    bool AskAbortRetrieval();
    // Whether the command that asked may go on (the card was saved, or the user let it go).
    bool PromptSaveIfModified();
    // Shows the document's card in the editor after a step replaced it: page 0, not modified.
    void ShowReplacedCard(bool onSummaryPage);

    // The document commands New, Open and Save (formobn_document.cpp).
    void bnCreateCardClick();
    void bnOpenCardClick();
    void bnSaveCardClick();
    // Save, also run by the question about unsaved changes; whether the card was written.
    bool SaveCard();
    // 另存为: Save under a name the user chooses, whatever file the card has.
    void bnSaveAsCardClick();
    bool SaveCardAs();
    // 恢复到已保存: the card read again from its file, after a question when it was changed.
    void bnRevertCardClick();
    // 打印… and 导出为 PDF…: the card as the editor holds it, unsaved edits included.
    void bnPrintCardClick();
    void bnExportPdfClick();
    // 设为我的名片: the card's file is the one the editor opens at start (formobn_files.cpp).
    void bnMarkOwnCardClick();
    // A file of 最近打开的文件; a file that is gone is said and leaves the list.
    void openRecentFile(const QString& path);

    // 扫描名片…: a picture of a paper card read into a card, corrected beside the picture, then
    // stored in 名片夹 or opened in the editor (formobn_scan.cpp).
    void bnScanCardClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildTitleBar();
    QMenu* buildFileMenu();
    void openFileMenu();
    void buildNavigation();
    void buildPages();
    // What grows when the window grows (formobn_layout.cpp).
    void noteStretchingControls();
    void layoutForSize();
    // The window's memory between runs (formobn_files.cpp).
    void loadMemory();
    void saveMemory();
    void openOwnCard();
    void rememberFile(bool saved);
    void rebuildRecentMenu();
    void installMailPages();
    void installCardBook();
    void bringToFront();
    void connectEditor();
    void showPage(int index, const QString& caption);
    // Sets every edit of this window named target to text (all of them, in creation order).
    void mirrorInto(const QString& target, const QString& text);
    void showComposedCompanyAddress();
    // The name fields kept in step (namelinking.cpp).
    void namePartTyped(const QLineEdit* part);
    void fullNameTyped();
    void resetNameLinking();

    CardDocument m_document;
    ::MailSettings m_mailSettings;
    bool m_mailSettingsModified = false;
    CaptionedPages* nbCard = nullptr;
    FlatTitleBar* FlatTitlebar1 = nullptr;
    QToolButton* sbclose = nullptr;
    QToolButton* sbhelp = nullptr;
    QToolButton* sbFileMenu = nullptr; // "文件": the document commands and their keys
    QFrame* bsSkinPanel1 = nullptr;
    QFrame* pelCard = nullptr;
    QWidget* pelControl = nullptr;
    QPushButton* bsSkinSpeedButton1 = nullptr;
    QPushButton* sbCard = nullptr;
    QPushButton* bsSkinSpeedButton3 = nullptr;
    QPushButton* bsSkinSpeedButton4 = nullptr;
    QPushButton* bsSkinSpeedButton5 = nullptr;
    QPushButton* bsSkinSpeedButton6 = nullptr;
    QPushButton* bnCreateCard = nullptr;
    QPushButton* bnSaveCard = nullptr;
    QPushButton* bnOpenCard = nullptr;
    QPushButton* sbSendMailPage = nullptr;
    QPushButton* bnReceiveCard = nullptr;
    QPushButton* bnMailSet = nullptr;
    QPushButton* bnCardBox = nullptr; // "名片夹"
    QPushButton* bsSkinSpeedButton9 = nullptr;
    QPushButton* bsSkinSpeedButton2 = nullptr;
    QPushButton* sbQrCode = nullptr; // "二维码" on the summary page's caption bar

    // The editor pages' controls, for the code that fills or reads them.
    std::unique_ptr<Ui::PageBusinessCard> uiBusinessCard;
    std::unique_ptr<Ui::PageName> uiName;
    std::unique_ptr<Ui::PageHome> uiHome;
    std::unique_ptr<Ui::PageCompany> uiCompany;
    std::unique_ptr<Ui::PageExperience> uiExperience;

    // A control of the editor pages and how it follows the window's growth from its place at the
    // window's first size.
    struct Stretch {
        enum Kind { Wider, WiderAndTaller, Rightwards };
        QWidget* control;
        QRect place;
        Kind kind;
    };
    std::vector<Stretch> m_stretching;
    QSizeGrip* m_sizeGrip = nullptr;
    EditorMemory m_memory;
    QMenu* m_recentMenu = nullptr;

    TFormabout* m_about = nullptr;
    MailSettingPage* m_mailSettingPage = nullptr;
    ReceiveCardPage* m_receiveCardPage = nullptr;
    CardBookWindow* m_cardBook = nullptr;
    CardBoxPage* m_cardBoxPage = nullptr; // the list in m_cardBook
    SendCardPage* m_sendCardPage = nullptr;
    // While CardToForm runs, the summary edits do not copy into their detail twins: the composed
    // company address must not land in edCompanyAddress.
    bool m_fillingForm = false;
    // What 姓 and 名 composed into 姓名 last, and what a typed 姓名 put into 姓 and 名: a field that
    // still holds it was not typed by the user and follows the others.
    QString m_composedName;
    QString m_splitFamily;
    QString m_splitGiven;
    bool m_linkingNames = false; // while one name field fills another
};

// The window's one instance, for code that runs outside its methods (set while it exists).
TFormObn* FormObn();
