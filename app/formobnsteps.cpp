// The start and close sequences of the main window, and the steps that the mail and document code
// supply at their places.
#include "app/formobn.h"

#include "app/captionedpages.h"
#include "app/mailsettingpage.h"
#include "app/receivecardpage.h"
#include "cardfile/paths.h"
#include "uikit/dialogs.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QUrl>

#include "ui_pagebusinesscard.h"

void TFormObn::FormCreate()
{
    // Each step reports its own failure and the later steps still run, so that a read-only
    // program directory does not leave the editor holding its design texts.
    runGuarded(this, [this] { MessageCount = 0; });
    runGuarded(this, [this] { LoadMailSettings(); });
    runGuarded(this, [this] { CurrentFileName = DefaultCardPath(); });
    runGuarded(this, [this] { CreateEmptyFile(DefaultCardPath()); });
    runGuarded(this, [this] { msVCard1.Clear(); });
    runGuarded(this, [this] { CardToForm(); });
    runGuarded(this, [this] {
        uiBusinessCard->cardedPersonWeb->setText(QStringLiteral("http://"));
        uiBusinessCard->cardedCompanyweb->setText(QStringLiteral("http://"));
    });
    // Filling fields from code raised both flags; the card and the settings are as loaded.
    CardModified = false;
    MailSettingsModified = false;
    runGuarded(this, [this] {
        // The working file lies in a folder of this run's own (mode 0700) inside the temporary
        // directory: a fixed name directly in a shared /tmp could be prepared by another user.
        const QString pattern = GetTempDirectory() + QStringLiteral("velmora-XXXXXX");
        m_workDir = std::make_unique<QTemporaryDir>(pattern);
        if (!m_workDir->isValid())
            throw VelmoraError::cannotCreate(pattern, m_workDir->errorString());
        TempCardPath = m_workDir->filePath(QStringLiteral("temp.obn"));
        CreateEmptyFile(TempCardPath);
    });
    runGuarded(this, [this] { sbCardClick(); });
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
        if (!PromptSaveIfModified())
            return;
        close();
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
