#include "uikit/dialogs.h"

#include "uikit/filefilter.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>

namespace {

// A Yes/No box would let Escape pick No; the callers need to tell "dismissed" from "No".
class QuestionBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool dismissed = false;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::Cancel)) {
            dismissed = true;
            reject();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        dismissed = true;
        QDialog::closeEvent(event);
    }
};

class WidgetDialogs : public Dialogs {
public:
    Answer ask(QWidget* parent, const QString& title, const QString& text, Icon icon, bool withCancel) override
    {
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
        if (withCancel)
            buttons |= QMessageBox::Cancel;
        QuestionBox box(icon == Icon::Question ? QMessageBox::Question : QMessageBox::Information, title,
                        messageText(text), buttons, parent);
        box.setDefaultButton(QMessageBox::Yes);
        box.exec();
        if (box.dismissed)
            return Answer::Cancel;
        switch (box.standardButton(box.clickedButton())) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return Answer::Cancel;
        }
    }

    void showError(QWidget* parent, const QString& text) override
    {
        QMessageBox box(QMessageBox::Critical, QString(), messageText(text), QMessageBox::Ok, parent);
        box.exec();
    }

    void showNote(QWidget* parent, const QString& text) override
    {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("提示信息"), messageText(text),
                                    QMessageBox::Ok, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    }

    QString openFileName(QWidget* parent, const FileDialog& dialog) override
    {
        return run(parent, dialog, QFileDialog::AcceptOpen);
    }

    QString saveFileName(QWidget* parent, const FileDialog& dialog) override
    {
        return run(parent, dialog, QFileDialog::AcceptSave);
    }

private:
    QString run(QWidget* parent, const FileDialog& dialog, QFileDialog::AcceptMode mode)
    {
        QFileDialog box(parent, dialog.title);
        box.setAcceptMode(mode);
        // Any typed name is taken: the program's own error names a file that cannot be opened, and
        // its own question (the only one) asks before a file is replaced.
        box.setFileMode(QFileDialog::AnyFile);
        box.setOption(QFileDialog::DontConfirmOverwrite);
        box.setNameFilter(qtFileFilter(dialog.filter));
        box.setDefaultSuffix(dialog.defaultExtension);
        const QString directory = dialog.directory.isEmpty() ? m_lastDirectory : dialog.directory;
        if (!directory.isEmpty())
            box.setDirectory(directory);
        if (!dialog.proposedName.isEmpty())
            box.selectFile(dialog.proposedName);
        if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
            return QString();
        m_lastDirectory = box.directory().absolutePath();
        // Native dialogs may ignore the default suffix; add it here as well.
        return withDefaultSuffix(box.selectedFiles().constFirst(), dialog.defaultExtension);
    }

    QString m_lastDirectory; // both dialogs start where the user last chose a file
};

Dialogs* g_current = nullptr;

} // namespace

Dialogs& Dialogs::instance()
{
    static WidgetDialogs widgets;
    return g_current ? *g_current : widgets;
}

void Dialogs::setInstance(Dialogs* dialogs)
{
    g_current = dialogs;
}
