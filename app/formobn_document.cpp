// The document commands of the main window: New, Open and Save of card files, the question about
// unsaved changes that guards them and the close, and the registration of the card viewer.
#include "app/formobn.h"

#include "app/captionedpages.h"
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardfile/paths.h"
#include "cardfile/regftyp.h"
#include "mail/cardlist.h"
#include "uikit/dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

Dialogs::FileDialog CardDialog(const QString& title)
{
    return {title, QStringLiteral("Velmora(*.OBN)|*.obn"), QStringLiteral("obn"), QString(), QString()};
}

// The card file questions use the confirmation box; a single CR breaks the line.
Dialogs::Answer Confirm(QWidget* parent, const QString& text, bool withCancel)
{
    return Dialogs::instance().ask(parent, QStringLiteral("Confirm"), text, Dialogs::Icon::Question, withCancel);
}

} // namespace

// Registers the card viewer next to this program as the opener of ".obn" files. The viewer is
// installed beside the executable, whichever folder holds the card files (VELMORA_HOME).
void TFormObn::RegisterFileTypeStep()
{
    const QString viewer = QCoreApplication::applicationDirPath() + QStringLiteral("/ViewOrvex");
    RegisterFileType(QStringLiteral(".obn"), QStringLiteral("Velmora-Doc"), QStringLiteral("Velmora"),
                     viewer + QStringLiteral(",0"), viewer);
}

// Offers to save a card with unsaved changes. Cancel, and a save that did not happen (its dialog or
// the replace question cancelled), stop the caller's command, so that no card is lost on the way;
// an error of the save stops it too.
bool TFormObn::PromptSaveIfModified()
{
    if (!CardModified)
        return true;
    const QString text = QStringLiteral("文件名为 %1 的Velmora已被更改，\r是否保存？").arg(CurrentFileName);
    switch (Confirm(this, text, true)) {
    case Dialogs::Answer::Yes:
        return SaveCard();
    case Dialogs::Answer::No:
        return true;
    case Dialogs::Answer::Cancel:
        break;
    }
    return false;
}

void TFormObn::bnCreateCardClick()
{
    runGuarded(this, [this] {
        if (!PromptSaveIfModified())
            return;
        showPage(PageBusinessCard, QStringLiteral("商务名片"));
        sbCardClick();
        CurrentFileName = DefaultCardPath();
        msVCard1.Clear();
        CardToForm();
        // Filling the fields marked the card modified.
        CardModified = false;
    });
}

void TFormObn::bnOpenCardClick()
{
    runGuarded(this, [this] {
        if (!PromptSaveIfModified())
            return;
        const QString path = Dialogs::instance().openFileName(this, CardDialog(QStringLiteral("打开Velmora")));
        if (path.isEmpty())
            return;
        // A file without lines holds an empty card; converting it would leave the working file
        // with the card it held before, and that card would be shown under this file's name.
        if (ReadLinesFromFile(path).isEmpty())
            WriteLinesToFile(TempCardPath, {});
        else
            CardFileToCardText(path, TempCardPath);
        msVCard1.LoadFromFile(TempCardPath);
        // Only a card that was read belongs to the file: after a failure the editor still shows
        // the previous card, and a later Save must not write it over the file that failed.
        CurrentFileName = path;
        CardToForm();
        CardModified = false;
    });
}

void TFormObn::bnSaveCardClick()
{
    runGuarded(this, [this] { SaveCard(); });
}

bool TFormObn::SaveCard()
{
    // Whether the card has a file of its own is decided by this exact comparison alone; a received
    // card shown from the list lives in the working file, which goes with the window, so it is
    // saved where the user chooses, like a new card.
    if (CurrentFileName != DefaultCardPath() && CurrentFileName != TempCardPath) {
        FormToCard();
        SaveCardFile(msVCard1, CurrentFileName);
        CardModified = false;
        return true;
    }
    Dialogs::FileDialog dialog = CardDialog(QStringLiteral("保存Velmora"));
    if (CurrentFileName == TempCardPath) {
        dialog.directory = CardList::CardDirectory();
        dialog.proposedName = ShownCardName;
    }
    const QString path = Dialogs::instance().saveFileName(this, dialog);
    if (path.isEmpty())
        return false;
    if (QFileInfo::exists(path)) {
        const QString text = QStringLiteral("Velmora %1 已存在，\r真的要替换它吗？").arg(path);
        if (Confirm(this, text, true) != Dialogs::Answer::Yes)
            return false;
    }
    FormToCard();
    CurrentFileName = path;
    SaveCardFile(msVCard1, CurrentFileName);
    CardModified = false;
    return true;
}
