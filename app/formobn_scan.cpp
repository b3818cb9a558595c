// 扫描名片…: the window's part of scanning paper cards. The dialog reads the pictures and shows
// each beside its fields; the window stores the corrected cards in 名片夹 or takes a single one
// into the editor.
#include "app/captionedpages.h"
#include "app/cardboxpage.h"
#include "app/formobn.h"
#include "app/scancarddialog.h"
#include "uikit/dialogs.h"

void TFormObn::bnScanCardClick()
{
    runGuarded(this, [this] {
        const QStringList paths = ChooseCardPictures(this);
        if (paths.isEmpty())
            return;
        auto* dialog = new ScanCardDialog(this);
        dialog->setObjectName(QStringLiteral("ScanCardDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // A stack says a picture's failure in the dialog and goes on; a single picture has nothing
        // left to show.
        connect(dialog, &ScanCardDialog::failed, this, [this, dialog](const QString& text) {
            if (dialog->count() > 1)
                return;
            dialog->close();
            Dialogs::instance().showError(this, text);
        });
        connect(dialog, &ScanCardDialog::storeRequested, this, [this, dialog] {
            runGuarded(this, [this, dialog] {
                if (dialog->count() > 1) {
                    dialog->storedCurrent(m_cardBoxPage->storeScannedCard(dialog->card(), dialog->currentPath()));
                    return;
                }
                m_cardBoxPage->storeCard(dialog->card(), dialog->currentPath());
                dialog->close();
            });
        });
        connect(dialog, &ScanCardDialog::editRequested, this, [this, dialog] {
            runGuarded(this, [this, dialog] {
                if (!PromptSaveIfModified())
                    return;
                const TmsVCard card = dialog->card();
                dialog->close();
                m_document.clear();
                m_document.card().Assign(&card);
                nbCard->setCurrentIndex(PageBusinessCard);
                CardToForm();
                // A card not yet saved anywhere: the question before New or Quit keeps it.
                m_document.setModified(true);
            });
        });
        dialog->show();
        dialog->scanFiles(paths);
    });
}
