#pragma once

#include "cardrecord/vcard.h"

#include <QByteArrayList>
#include <QString>

#include <memory>

class QTemporaryDir;

// The card being edited and the file it belongs to, with the file steps of New, Open, Save and
// showing a received card. Made whole by its constructor: an empty card under the default path,
// not modified, and a working folder of this run's own for the working file (the card a send
// mails, and the name a received card is shown under). Files are read into memory; only Save and
// a send write. Questions, dialogs and the editor's fields stay with the window, which copies the
// fields into card() before a step that needs them and shows card() again after one that
// replaced it. Every step fails with a VelmoraError and then leaves the state as it was, unless it
// says otherwise.
class CardDocument {
public:
    CardDocument();
    ~CardDocument();
    CardDocument(const CardDocument&) = delete;
    CardDocument& operator=(const CardDocument&) = delete;

    // The file of a card that has no file of its own.
    static QString defaultCardPath();

    TmsVCard& card() { return m_card; }
    const TmsVCard& card() const { return m_card; }
    // The vCard the card came from: the .vcf it was opened from, or what 名片夹 keeps beside it;
    // empty when none.
    QByteArray source() const;
    // The card's file: its own, the default path of a new card, or the working file while a
    // received card is shown.
    const QString& fileName() const { return m_fileName; }
    // The working file of this run (empty when its folder could not be made).
    const QString& workingFile() const { return m_workingFile; }
    bool isModified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }
    // The name a shown received card has in the card folder; Save proposes it.
    const QString& shownCardName() const { return m_shownCardName; }

    // Creates the working file, empty. Fails when its folder or the file cannot be made.
    void createWorkingFile();

    // Whether Save must ask where to write: a new card, or a received card shown from the list
    // (the working file goes with the window). Decided by exact comparison of the file name.
    bool needsFileName() const { return m_fileName == defaultCardPath() || showsReceivedCard(); }
    bool showsReceivedCard() const { return !m_workingFile.isEmpty() && m_fileName == m_workingFile; }

    // New: an empty card under the default path.
    void clear();
    // Open: the card file (or the first card of a ".vcf") read and decoded in memory. A file
    // without lines holds an empty card.
    void open(const QString& path);
    // Save to the card's own file, as one whole-or-nothing write of its card file form (a ".vcf"
    // name: a standard vCard).
    void save();
    // Save under a name the user chose; after a failure the card keeps its old name.
    void saveAs(const QString& path);
    // A received card's text shown under the working file's name; storedName is the name it has in
    // the card folder.
    void showReceived(const QByteArrayList& cardText, const QString& storedName);
    // The card of the current file shown again (a row whose message is gone).
    void showCurrentFileAgain();
    // The card written to the working file in card file form, as Save would write it, and read
    // back: what a send mails. The card's own file and state stay as they are.
    QByteArrayList cardFileForSending() const;

private:
    TmsVCard m_card;
    // The vCard the card was opened from, when it was one: written back with it.
    QByteArray m_source;
    QString m_fileName;
    bool m_modified = false;
    QString m_shownCardName;
    QByteArrayList m_shownText; // the card text of the received card shown
    std::unique_ptr<QTemporaryDir> m_workDir;
    QString m_workingFile;
    QString m_workDirProblem; // why the working folder could not be made
};
