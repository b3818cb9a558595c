// The document commands of the main window: New, Open and Save of card files, the question about
// unsaved changes that guards them and the close, and the registration of the card viewer.
#include "app/formobn.h"

#include "app/captionedpages.h"
#include "cardbox/cardlist.h"
#include "cardfile/paths.h"
#include "cardfile/regftyp.h"
#include "cardprint/cardpage.h"
#include "uikit/cardprinting.h"
#include "uikit/dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

Dialogs::FileDialog CardDialog(const QString& title)
{
    return {title, QStringLiteral("Velmora(*.OBN)|*.obn|电子名片 vCard (*.vcf)|*.vcf"), QStringLiteral("obn"),
            QString(), QString()};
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
    if (!m_document.isModified())
        return true;
    const QString text = QStringLiteral("文件名为 %1 的Velmora已被更改，\r是否保存？").arg(m_document.fileName());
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

void TFormObn::ShowReplacedCard(bool onSummaryPage)
{
    if (onSummaryPage)
        nbCard->setCurrentIndex(PageBusinessCard);
    CardToForm();
    // Filling the fields marked the card modified.
    m_document.setModified(false);
}

void TFormObn::bnCreateCardClick()
{
    runGuarded(this, [this] {
        if (!PromptSaveIfModified())
            return;
        showPage(PageBusinessCard, QStringLiteral("商务名片"));
        sbCardClick();
        m_document.clear();
        ShowReplacedCard(false);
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
        m_document.open(path);
        ShowReplacedCard(false);
        rememberFile(false);
    });
}

void TFormObn::bnRevertCardClick()
{
    runGuarded(this, [this] {
        if (m_document.needsFileName()) {
            Dialogs::instance().showNote(this, QStringLiteral("这张名片还没有保存为文件，没有可恢复的版本。"));
            return;
        }
        if (m_document.isModified()) {
            const QString text =
                QStringLiteral("放弃所有未保存的修改，恢复到 %1 中保存的名片吗？").arg(m_document.fileName());
            if (Confirm(this, text, false) != Dialogs::Answer::Yes)
                return;
        }
        m_document.open(m_document.fileName());
        ShowReplacedCard(false);
    });
}

void TFormObn::bnPrintCardClick()
{
    runGuarded(this, [this] {
        FormToCard(); // unsaved edits included
        PrintCardWithPreview(this, m_document.card());
    });
}

void TFormObn::bnExportPdfClick()
{
    runGuarded(this, [this] {
        FormToCard();
        const QString name = CardPage::CardName(m_document.card()).trimmed();
        const QString path = Dialogs::instance().saveFileName(
            this, {QStringLiteral("导出为 PDF"), QStringLiteral("PDF 文件|*.pdf"), QStringLiteral("pdf"), QString(),
                   (name.isEmpty() ? QStringLiteral("名片") : name) + QStringLiteral(".pdf")});
        if (path.isEmpty())
            return;
        ExportCardPdf(m_document.card(), path);
        Dialogs::instance().showNote(this, QStringLiteral("名片已导出为 %1").arg(QDir::toNativeSeparators(path)));
    });
}

void TFormObn::bnSaveCardClick()
{
    runGuarded(this, [this] { SaveCard(); });
}

bool TFormObn::SaveCard()
{
    if (!m_document.needsFileName()) {
        FormToCard();
        m_document.save();
        rememberFile(true);
        return true;
    }
    return SaveCardAs();
}

void TFormObn::bnSaveAsCardClick()
{
    runGuarded(this, [this] { SaveCardAs(); });
}

bool TFormObn::SaveCardAs()
{
    // A new card, or a received card shown from the list, whose working file goes with the window:
    // saved where the user chooses, a received one proposed in the card folder under its name; a
    // card with a file of its own starts beside it, under its name.
    Dialogs::FileDialog dialog = CardDialog(QStringLiteral("保存Velmora"));
    if (m_document.showsReceivedCard()) {
        dialog.directory = CardList::CardDirectory();
        dialog.proposedName = m_document.shownCardName();
    } else if (!m_document.needsFileName()) {
        dialog.title = QStringLiteral("另存为");
        dialog.directory = QFileInfo(m_document.fileName()).absolutePath();
        dialog.proposedName = QFileInfo(m_document.fileName()).fileName();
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
    m_document.saveAs(path);
    rememberFile(true);
    return true;
}
