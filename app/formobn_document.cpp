// The document commands of the main window: New, Open and Save of card files, the question about
// unsaved changes that guards them and the close, and the registration of the card viewer.
#include "formobn.h"

#include "captionedpages.h"
#include "cardform.h"
#include "dialogs.h"
#include "linefile.h"
#include "paths.h"
#include "regftyp.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

Dialogs::FileDialog CardDialog(const QString& title)
{
    return {title, QStringLiteral("Velmora(*.OBN)|*.obn"), QStringLiteral("obn")};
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

// Offers to save a card with unsaved changes. The caller goes on whatever the answer, also when
// the save was cancelled; only an error of the save stops it.
void TFormObn::PromptSaveIfModified()
{
    if (!CardModified)
        return;
    const QString text = QStringLiteral("文件名为 %1 的Velmora已被更改，\r是否保存？").arg(CurrentFileName);
    if (Confirm(this, text, false) == Dialogs::Answer::Yes)
        SaveCard();
}

void TFormObn::bnCreateCardClick()
{
    runGuarded(this, [this] {
        PromptSaveIfModified();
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
        PromptSaveIfModified();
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

void TFormObn::SaveCard()
{
    // Whether the card has a file of its own is decided by this exact comparison alone.
    if (CurrentFileName != DefaultCardPath()) {
        FormToCard();
        msVCard1.SaveToFile(CurrentFileName);
        CardModified = false;
    } else {
        const QString path = Dialogs::instance().saveFileName(this, CardDialog(QStringLiteral("保存Velmora")));
        if (path.isEmpty())
            return;
        if (QFileInfo::exists(path)) {
            const QString text = QStringLiteral("Velmora %1 已存在，\r真的要替换它吗？").arg(path);
            if (Confirm(this, text, true) != Dialogs::Answer::Yes)
                return;
        }
        FormToCard();
        CurrentFileName = path;
        msVCard1.SaveToFile(CurrentFileName);
        CardModified = false;
    }
    CardTextToCardFile(CurrentFileName);
}
