// 扫描名片…: the window's part of scanning a paper card. The dialog reads the picture and shows it
// beside the fields; the window stores the corrected card in 名片夹 or takes it into the editor.
#include "app/captionedpages.h"
#include "app/cardboxpage.h"
#include "app/formobn.h"
#include "app/scancarddialog.h"
#include "uikit/dialogs.h"

void TFormObn::bnScanCardClick()
{
    runGuarded(this, [this] {
        const QString path = ChooseCardPicture(this);
        if (path.isEmpty())
            return;
        auto* dialog = new ScanCardDialog(this);
        dialog->setObjectName(QStringLiteral("ScanCardDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &ScanCardDialog::failed, this, [this, dialog](const QString& text) {
            dialog->close();
            Dialogs::instance().showError(this, text);
        });
        connect(dialog, &ScanCardDialog::storeRequested, this, [this, dialog, path] {
            runGuarded(this, [this, dialog, path] {
                m_cardBoxPage->storeCard(dialog->card(), path);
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
        dialog->scanFile(path);
    });
}
