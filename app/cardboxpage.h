#pragma once

#include "carddav/syncplan.h"

#include <QFileSystemWatcher>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class CardBoxPage;
}
class CardCollection;
class CardDocument;
class CardSync;
class CollectionModel;
class QTreeView;
class TmsVCard;

// The list of 名片夹 (the heart of its window): every collected card, found as one types (hanzi,
// pinyin, initials, any field the list shows), sortable by column; 编辑 opens the chosen card in the
// editor, 发送… asks to send the card to the chosen people, 导出… writes the chosen (or all shown)
// cards as one vCard file, 导入… takes a vCard file of many contacts into the collection, 删除 moves
// the chosen files to the desktop's trash (撤销 right after brings them back), 同步 keeps the collection and the
// CardDAV address book of [CardDav] in step both ways (progress under the button, the summary
// after it). Files put into the card folder by another program (a receive, the file manager)
// appear by themselves.
class CardBoxPage : public QWidget {
    Q_OBJECT
public:
    CardBoxPage(CardDocument& document, QWidget& owner, QWidget* parent = nullptr);
    ~CardBoxPage() override;
    CardBoxPage(const CardBoxPage&) = delete;
    CardBoxPage& operator=(const CardBoxPage&) = delete;

    // Asks whether the card in the editor may be replaced; false stops 查看.
    void setReplaceCardQuestion(std::function<bool()> question) { m_replaceCardQuestion = std::move(question); }

    // Null until the page was first shown (or a command needed the collection).
    CardCollection* collection() const { return m_collection.get(); }
    CollectionModel* model() const { return m_model; }
    QTreeView* list() const;
    // The collection's rows chosen in the list, or every shown row when none is chosen.
    std::vector<int> chosenRows(bool allWhenNone) const;

public slots:
    void bnViewCardClick();
    void bnExportCardsClick();
    void bnImportCardsClick();
    void bnDeleteCardsClick();
    void bnUndoDeleteClick();
    void bnSyncSettingsClick();
    void bnFindDuplicatesClick();
    void bnSendCardsClick();
    void bnOpenFolderClick();
    void bnSyncClick();
    // Stores a card (a scanned one) in the collection and says where it went.
    void storeCard(const TmsVCard& card, const QString& picturePath);
    // Stores it likewise; the text that says where it went is returned, not shown.
    QString storeScannedCard(const TmsVCard& card, const QString& picturePath);
    // The folder looked at again (also after a receive stored cards).
    void refreshCollection();

signals:
    // The document holds the chosen card: the editor shows it.
    void cardShown();
    // 扫描…: the window asks for a picture and reads it.
    void scanCardRequested();
    // The collection was read, when first needed.
    void collectionOpened();
    // 发送…: the card goes to these addresses (the chosen people's e-mail).
    void sendRequested(const QStringList& addresses);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ensureOpen();
    void showCount();
    void sayIndexProblem();
    void syncStepDone(int done, int total);
    void syncFinished();
    void askAboutHeldDeletions(const SyncHalt& halt, const QString& text);
    // The buttons that change the folder wait while a sync runs.
    void setSyncing(bool syncing);

    std::unique_ptr<Ui::CardBoxPage> ui;
    CardDocument& m_document;
    QWidget& m_owner;
    std::function<bool()> m_replaceCardQuestion;
    std::unique_ptr<CardCollection> m_collection;
    CollectionModel* m_model = nullptr;
    QFileSystemWatcher m_watcher;
    QTimer m_settle; // a burst of file changes is looked at once, when it has settled
    CardSync* m_sync = nullptr;
    SyncPlanOptions m_nextSyncOptions; // what the user chose about deletions held back
    enum class Undo { Delete, Merge };
    Undo m_undo = Undo::Delete; // what 撤销 takes back
};
