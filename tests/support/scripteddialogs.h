#pragma once

#include "uikit/dialogs.h"

#include <QList>
#include <QQueue>

// Dialogs for tests: answers and file names are queued in advance, and every question, file
// dialog and error text is recorded. A question with no queued answer is recorded as unexpected
// and answered Cancel; a file dialog with no queued name is cancelled.
// Constructing one installs it as Dialogs::instance(); destroying it restores the real dialogs.
class ScriptedDialogs : public Dialogs {
public:
    struct Question {
        QString title;
        QString text;
        Icon icon;
        bool withCancel;
        QStringList labels;
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

    void queueAnswer(Answer answer) { m_answers.enqueue(answer); }
    // An empty name stands for a cancelled dialog.
    void queueFileName(const QString& path) { m_fileNames.enqueue(path); }
    // The answer of the next dialog that takes several files (empty: cancelled); without one
    // queued, such a dialog takes the next single name.
    void queueFileNames(const QStringList& paths) { m_fileLists.enqueue(paths); }

    const QList<Question>& questions() const { return m_questions; }
    const QStringList& errors() const { return m_errors; }
    // The details behind each error box's button (empty for a box without them).
    const QStringList& errorDetails() const { return m_errorDetails; }
    const QStringList& notes() const { return m_notes; }
    const QList<FileDialog>& fileDialogs() const { return m_fileDialogs; }
    int unexpectedQuestions() const { return m_unexpected; }
    int pendingAnswers() const { return int(m_answers.size()); }
    void clearRecords();

    Answer ask(QWidget* parent, const QString& title, const QString& text, Icon icon, bool withCancel,
               const QStringList& labels) override;
    void showError(QWidget* parent, const QString& text) override;
    void showError(QWidget* parent, const QString& summary, const QString& details) override;
    void showNote(QWidget* parent, const QString& text) override;
    QString openFileName(QWidget* parent, const FileDialog& dialog) override;
    QStringList openFileNames(QWidget* parent, const FileDialog& dialog) override;
    QString saveFileName(QWidget* parent, const FileDialog& dialog) override;

private:
    QString nextFileName(const FileDialog& dialog);

    QQueue<Answer> m_answers;
    QQueue<QString> m_fileNames;
    QQueue<QStringList> m_fileLists;
    QList<Question> m_questions;
    QStringList m_errors;
    QStringList m_errorDetails;
    QStringList m_notes;
    QList<FileDialog> m_fileDialogs;
    int m_unexpected = 0;
};
