#pragma once

#include "cardrecord/vcard.h"

#include <QByteArrayList>
#include <QString>

// The card being edited and the file it belongs to: the document state of the main window (the
// card record, CurrentFileName, TempCardPath, CardModified, and the message list state the mail
// pages share) with the file steps of New, Open, Save and showing a received card. Questions,
// dialogs and the editor's fields stay with the window, which copies the fields into `card`
// before a step that needs them and shows `card` again after one that replaced it. Every step
// fails with a VelmoraError and then leaves the state as it was, unless it says otherwise.
class CardDocument {
public:
    TmsVCard card;
    QString currentFileName;
    QString tempCardPath;
    bool modified = false;
    // What the received card shown in the working file would be stored as; Save proposes it.
    QString shownCardName;
    int messageCount = 0;
    bool deletingMessage = false;

    // The working file of a card that has no file of its own.
    static QString defaultCardPath();

    // Whether Save must ask where to write: a new card, or a received card shown from the list
    // (the working file goes with the window). Decided by exact comparison of the file name.
    bool needsFileName() const { return currentFileName == defaultCardPath() || currentFileName == tempCardPath; }
    bool showsReceivedCard() const { return currentFileName == tempCardPath; }

    // New: an empty card under the default path.
    void clear();
    // Open: the card file decoded into the working file and read from there. A file without
    // lines holds an empty card.
    void open(const QString& path);
    // Save to the card's own file, as one whole-or-nothing write of its card file form.
    void save();
    // Save under a name the user chose: it becomes the card's file even when the write fails.
    void saveAs(const QString& path);
    // A received card's text put in the working file and read from there; storedName is the name
    // it has in the card folder.
    void showReceived(const QByteArrayList& cardText, const QString& storedName);
    // The card of the current file shown again through the working file (a row whose message is
    // gone).
    void showCurrentFileAgain();
    // The card written to the working file in card file form, as Save would write it, and read
    // back: what a send mails. The card's own file and state stay as they are.
    QByteArrayList cardFileForSending() const;
};
