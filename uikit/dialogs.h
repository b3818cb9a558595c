#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Every question, file dialog and error box of both programs goes through this one interface, so
// that tests can answer in advance (ScriptedDialogs) and see what was asked.
class Dialogs {
public:
    enum class Answer { Yes, No, Cancel };
    enum class Icon { Information, Question };

    struct FileDialog {
        QString title;            // "打开Velmora"
        QString filter;           // "Velmora(*.OBN)|*.obn" form: caption|patterns
        QString defaultExtension; // "obn", added when the typed name has none
        QString directory;        // where the dialog starts; empty: the folder of the last file chosen
        QString proposedName;     // the file name filled in
    };

    virtual ~Dialogs() = default;

    // A message box with the buttons Yes and No (and Cancel when asked). A single CR in text breaks
    // the line. Escape or closing the box answers Cancel. labels, when given, are the texts of Yes
    // and No ("删除本地的 3 张", "重新上传"): an answer a word cannot give.
    virtual Answer ask(QWidget* parent, const QString& title, const QString& text, Icon icon, bool withCancel = false,
                       const QStringList& labels = {}) = 0;
    // The standard error box: critical icon, the text as it stands, CR as a line break.
    virtual void showError(QWidget* parent, const QString& text) = 0;
    // The error box with a short summary and the long details behind its "显示详细信息..." button,
    // for many failures of one operation.
    virtual void showError(QWidget* parent, const QString& summary, const QString& details) = 0;
    // A short note that something is done ("名片已发送给 2 位收件人"); it does not wait for an
    // answer, so nothing stops while it is shown.
    virtual void showNote(QWidget* parent, const QString& text) = 0;
    // The chosen path, or an empty string when the dialog was cancelled.
    virtual QString openFileName(QWidget* parent, const FileDialog& dialog) = 0;
    // The chosen paths of a dialog that takes several files at once, in the order chosen; empty
    // when cancelled. A dialog that can take only one answers with that one.
    virtual QStringList openFileNames(QWidget* parent, const FileDialog& dialog);
    virtual QString saveFileName(QWidget* parent, const FileDialog& dialog) = 0;

    // The instance in use; real message boxes and file dialogs unless a test set another one.
    static Dialogs& instance();
    // Takes no ownership; nullptr restores the real dialogs.
    static void setInstance(Dialogs* dialogs);
};

// Runs an event handler's body and shows a VelmoraError (or any std::exception) in the standard
// error box: the one place where failures of a command end.
template <typename Body> void runGuarded(QWidget* parent, Body&& body);

#include "uikit/dialogs_impl.h"
