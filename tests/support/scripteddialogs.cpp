/*
 * Plays the user's part in dialogs without opening a window: each call is recorded first, then
 * answered from a queue. Questions take from one queue in call order; open and save dialogs share
 * another through nextFileName. A dialog for several files prefers the queue of lists and turns to
 * a single name when that is empty. The object serves as the global instance from construction to
 * destruction.
 */
#include "tests/support/scripteddialogs.h"

ScriptedDialogs::ScriptedDialogs()
{
    Dialogs::setInstance(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    if (&Dialogs::instance() == this)
        Dialogs::setInstance(nullptr);
}

void ScriptedDialogs::clearRecords()
{
    // The queues are left alone, so answers and names not yet used still serve later dialogs.
    m_questions.clear();
    m_errors.clear();
    m_errorDetails.clear();
    m_notes.clear();
    m_fileDialogs.clear();
    m_unexpected = 0;
}

Dialogs::Answer ScriptedDialogs::ask(QWidget*, const QString& title, const QString& text, Icon icon, bool withCancel,
                                     const QStringList& labels)
{
    m_questions.append({title, text, icon, withCancel, labels});
    if (m_answers.isEmpty()) {
        ++m_unexpected;
        return Answer::Cancel;
    }
    return m_answers.dequeue();
}

void ScriptedDialogs::showError(QWidget*, const QString& text)
{
    m_errors.append(text);
    // The empty entry keeps errorDetails in step with errors, index by index.
    m_errorDetails.append(QString());
}

void ScriptedDialogs::showError(QWidget*, const QString& summary, const QString& details)
{
    m_errors.append(summary);
    m_errorDetails.append(details);
}

void ScriptedDialogs::showNote(QWidget*, const QString& text)
{
    m_notes.append(text);
}

QString ScriptedDialogs::openFileName(QWidget*, const FileDialog& dialog)
{
    return nextFileName(dialog);
}

QStringList ScriptedDialogs::openFileNames(QWidget*, const FileDialog& dialog)
{
    if (m_fileLists.isEmpty()) {
        const QString path = nextFileName(dialog);
        return path.isEmpty() ? QStringList() : QStringList{path};
    }
    m_fileDialogs.append(dialog);
    return m_fileLists.dequeue();
}

QString ScriptedDialogs::saveFileName(QWidget*, const FileDialog& dialog)
{
    return nextFileName(dialog);
}

QString ScriptedDialogs::nextFileName(const FileDialog& dialog)
{
    m_fileDialogs.append(dialog);
    return m_fileNames.isEmpty() ? QString() : m_fileNames.dequeue();
}
