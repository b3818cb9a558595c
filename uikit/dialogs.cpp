#include "uikit/dialogs.h"

#include "uikit/filefilter.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDir>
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
    Answer ask(QWidget* parent, const QString& title, const QString& text, Icon icon, bool withCancel,
               const QStringList& labels) override
    {
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
        if (withCancel)
            buttons |= QMessageBox::Cancel;
        QuestionBox box(icon == Icon::Question ? QMessageBox::Question : QMessageBox::Information, title,
                        messageText(text), buttons, parent);
        box.setDefaultButton(QMessageBox::Yes);
        if (labels.size() == 2) {
            box.button(QMessageBox::Yes)->setText(labels[0]);
            box.button(QMessageBox::No)->setText(labels[1]);
        }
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
    void showError(QWidget* parent, const QString& summary, const QString& details) override
    {
        QMessageBox box(QMessageBox::Critical, QString(), messageText(summary), QMessageBox::Ok, parent);
        box.setDetailedText(messageText(details));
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
        return run(parent, dialog, QFileDialog::AcceptOpen, QFileDialog::AnyFile).value(0);
    }

    QStringList openFileNames(QWidget* parent, const FileDialog& dialog) override
    {
        return run(parent, dialog, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles);
    }

    QString saveFileName(QWidget* parent, const FileDialog& dialog) override
    {
        return run(parent, dialog, QFileDialog::AcceptSave, QFileDialog::AnyFile).value(0);
    }

private:
    // Any typed name is taken with AnyFile: the program's own error names a file that cannot be
    // opened, and its own question (the only one) asks before a file is replaced.
    QStringList run(QWidget* parent, const FileDialog& dialog, QFileDialog::AcceptMode mode,
                    QFileDialog::FileMode files)
    {
        QFileDialog box(parent, dialog.title);
        box.setAcceptMode(mode);
        box.setFileMode(files);
        box.setOption(QFileDialog::DontConfirmOverwrite);
        box.setNameFilter(qtFileFilter(dialog.filter));
        box.setDefaultSuffix(dialog.defaultExtension);
        // A name typed without an extension gets the one of the chosen type: "王红" under the
        // vCard filter becomes "王红.vcf".
        const auto suffixOfChosenType = [&box, &dialog] {
            const QString suffix = suffixOfQtFilter(box.selectedNameFilter());
            return suffix.isEmpty() ? dialog.defaultExtension : suffix;
        };
        QObject::connect(&box, &QFileDialog::filterSelected, &box,
                         [&box, suffixOfChosenType] { box.setDefaultSuffix(suffixOfChosenType()); });
        // Not the process's working folder: the folder of the last file chosen, at first the home.
        const QString directory = !dialog.directory.isEmpty()  ? dialog.directory
                                  : !m_lastDirectory.isEmpty() ? m_lastDirectory
                                                               : QDir::homePath();
        box.setDirectory(directory);
        if (!dialog.proposedName.isEmpty())
            box.selectFile(dialog.proposedName);
        if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
            return {};
        // Native dialogs may ignore the default suffix; add it here as well.
        QStringList chosen;
        for (const QString& file : box.selectedFiles())
            chosen.append(withDefaultSuffix(file, suffixOfChosenType()));
        // A folder typed as part of a full path is remembered as well as one browsed to.
        m_lastDirectory = QFileInfo(chosen.constFirst()).absolutePath();
        return chosen;
    }

    QString m_lastDirectory; // both dialogs start where the user last chose a file
};

Dialogs* g_current = nullptr;

} // namespace

QStringList Dialogs::openFileNames(QWidget* parent, const FileDialog& dialog)
{
    const QString chosen = openFileName(parent, dialog);
    return chosen.isEmpty() ? QStringList() : QStringList{chosen};
}

Dialogs& Dialogs::instance()
{
    static WidgetDialogs widgets;
    return g_current ? *g_current : widgets;
}

void Dialogs::setInstance(Dialogs* dialogs)
{
    g_current = dialogs;
}
