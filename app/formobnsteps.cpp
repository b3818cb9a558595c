// The start and close sequences of the main window, and the steps that the mail and document code
// supply at their places.
#include "app/cardbookwindow.h"
#include "app/formobn.h"

#include "app/captionedpages.h"
#include "app/mailsettingpage.h"
#include "app/receivecardpage.h"
#include "cardfile/paths.h"
#include "uikit/dialogs.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLineEdit>
#include <QUrl>

#include "ui_pagebusinesscard.h"

void TFormObn::FormCreate()
{
    // Each step reports its own failure and the later steps still run, so that a read-only
    // program directory does not leave the editor holding its design texts.
    runGuarded(this, [this] { loadMemory(); });
    runGuarded(this, [this] { LoadMailSettings(); });
    runGuarded(this, [this] { m_document.clear(); });
    runGuarded(this, [this] { CreateEmptyFile(DefaultCardPath()); });
    runGuarded(this, [this] { CardToForm(); });
    runGuarded(this, [this] {
        uiBusinessCard->cardedPersonWeb->setText(QStringLiteral("http://"));
        uiBusinessCard->cardedCompanyweb->setText(QStringLiteral("http://"));
    });
    // Filling fields from code raised both flags; the card and the settings are as loaded.
    m_document.setModified(false);
    m_mailSettingsModified = false;
    runGuarded(this, [this] { m_document.createWorkingFile(); });
    runGuarded(this, [this] { sbCardClick(); });
    runGuarded(this, [this] { openOwnCard(); });
    runGuarded(this, [this] { nbCard->setCurrentIndex(PageBusinessCard); });
}

void TFormObn::FormShow()
{
    runGuarded(this, [this] { RegisterFileTypeStep(); });
}

void TFormObn::sbcloseClick()
{
    runGuarded(this, [this] {
        if (!AskAbortRetrieval())
            return;
        // Changed mail settings are offered for saving as leaving their page offers them.
        if (!m_mailSettingPage->promptToSaveChanges(true))
            return;
        if (!PromptSaveIfModified())
            return;
        close();
        m_cardBook->close(); // 退出程序 ends the program, the address book's window too
    });
}

void TFormObn::sbhelpClick()
{
    // The shell's answer is not examined; a missing file opens nothing and says nothing.
    const QString help = ShippedFile(QStringLiteral("help.txt"));
    if (QFileInfo::exists(help))
        QDesktopServices::openUrl(QUrl::fromLocalFile(help));
}

void TFormObn::nbCardPageChanged()
{
    runGuarded(this, [this] { m_mailSettingPage->promptToSaveChanges(); });
}

// ---- Steps supplied by the mail and document code ----

// Fills the mail settings and the settings page from Mail.ini.
void TFormObn::LoadMailSettings()
{
    m_mailSettingPage->LoadMailSettings();
}

// Asks whether a running mailbox retrieval should be aborted; false keeps the program running.
bool TFormObn::AskAbortRetrieval()
{
    return !m_receiveCardPage || m_receiveCardPage->askAbort(this);
}
