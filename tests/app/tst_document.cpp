// New, Open and Save of the main window and the question about unsaved changes, answered by
// scripted dialogs, with real card files in a private program directory.
#include "app/captionedpages.h"
#include "app/formobn.h"
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardrecord/textlines.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/formcontrols.h"
#include "tests/support/scripteddialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using Answer = Dialogs::Answer;

Q_DECLARE_METATYPE(Dialogs::Answer)

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString UnsavedText(const QString& fileName)
{
    return QStringLiteral("文件名为 %1 的Velmora已被更改，\r是否保存？").arg(fileName);
}

QString ReplaceText(const QString& fileName)
{
    return QStringLiteral("Velmora %1 已存在，\r真的要替换它吗？").arg(fileName);
}

} // namespace

class TestDocumentCommands : public QObject {
    Q_OBJECT

private:
    QString m_base; // the temporary folder before the tests point TMPDIR into their own one
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<TFormObn> m_form;

    QString path(const QString& name) const { return m_root->filePath(name); }
    QLineEdit* edit(const char* name) const { return m_form->findChild<QLineEdit*>(QLatin1String(name)); }
    QString name() const { return edit("cardedName")->text(); }

    // Typing into the editor: the change handling marks the card modified.
    void type(const QString& text)
    {
        edit("cardedName")->setText(text);
        QVERIFY(m_form->document().isModified());
    }

    // A card file as Save writes it, holding only a formatted name.
    QString cardFile(const QString& fileName, const QString& formattedName)
    {
        const QString file = path(fileName);
        m_dialogs->queueFileName(file);
        type(formattedName);
        m_form->document().clear(); // Save asks where: the dialog is answered above
        m_form->bnSaveCardClick();
        return file;
    }

    void expectQuestions(const QList<QPair<QString, bool>>& expected)
    {
        QList<QPair<QString, bool>> asked;
        for (const auto& question : m_dialogs->questions()) {
            QCOMPARE(question.title, QStringLiteral("Confirm"));
            QCOMPARE(question.icon, Dialogs::Icon::Question);
            asked.append({question.text, question.withCancel});
        }
        QCOMPARE(asked, expected);
        QCOMPARE(m_dialogs->unexpectedQuestions(), 0);
    }

private slots:
    void initTestCase() { m_base = QDir::tempPath(); }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>(m_base + QLatin1String("/tst_document-XXXXXX"));
        QVERIFY(m_root->isValid());
        QDir().mkpath(path("program"));
        QDir().mkpath(path("tmp"));
        qputenv("VELMORA_HOME", path("program").toUtf8());
        qputenv("TMPDIR", path("tmp").toUtf8());
        qputenv("XDG_DATA_HOME", path("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
        m_dialogs = std::make_unique<ScriptedDialogs>();
        m_form = std::make_unique<TFormObn>();
        QCOMPARE(m_dialogs->errors(), QStringList());
        QCOMPARE(m_form->document().fileName(), TFormObn::DefaultCardPath());
    }

    void cleanup()
    {
        m_form.reset();
        m_dialogs.reset();
        // The desktop cache tools that a registration starts end before their folder goes.
        QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<QProcess*>().isEmpty(), 20000);
    }

    void newAsksAndDropsTheChangesOnNo()
    {
        m_form->bsSkinSpeedButton5Click();
        const bool detailShown = Control<QWidget>(*m_form, "pelCard")->isVisibleTo(m_form.get());
        type(QStringLiteral("张三"));
        m_dialogs->queueAnswer(Answer::No);
        m_form->bnCreateCardClick();

        expectQuestions({{UnsavedText(TFormObn::DefaultCardPath()), true}});
        QCOMPARE(name(), QString());
        QCOMPARE(edit("cardedPersonWeb")->text(), QString()); // the prefill is for the start only
        QCOMPARE(m_form->document().fileName(), TFormObn::DefaultCardPath());
        QVERIFY(!m_form->document().isModified());
        QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentIndex(), int(TFormObn::PageBusinessCard));
        QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->caption(), QStringLiteral("商务名片"));
        QCOMPARE(Control<QWidget>(*m_form, "pelCard")->isVisibleTo(m_form.get()), !detailShown);
        QCOMPARE(ReadAll(TFormObn::DefaultCardPath()), QByteArray()); // New writes nothing
    }

    // Cancel stops the command that asked: the question's own Cancel, a cancelled save dialog and
    // a refused replace all keep the unsaved card in the editor.
    void cancelKeepsTheCard_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("way");
        // The row's name made here, not by addRow's printf: GCC cannot see through the loops that
        // its arguments are never null and warns at -O3.
        for (const QString& command : {QStringLiteral("new"), QStringLiteral("open"), QStringLiteral("close")})
            for (const QString& way :
                 {QStringLiteral("cancel"), QStringLiteral("dialog cancelled"), QStringLiteral("replace refused")}) {
                const QByteArray row = QString(command + QStringLiteral(", ") + way).toUtf8();
                QTest::newRow(row.constData()) << command << way;
            }
    }

    void cancelKeepsTheCard()
    {
        QFETCH(QString, command);
        QFETCH(QString, way);
        const QString existing = path("existing.obn");
        WriteAll(existing, "keep me\r\n");
        m_form->show();
        type(QStringLiteral("张三"));
        if (way == u"cancel") {
            m_dialogs->queueAnswer(Answer::Cancel);
        } else {
            m_dialogs->queueAnswer(Answer::Yes);
            m_dialogs->queueFileName(way == u"dialog cancelled" ? QString() : existing);
            if (way == u"replace refused")
                m_dialogs->queueAnswer(Answer::No);
        }
        if (command == u"new")
            m_form->bnCreateCardClick();
        else if (command == u"open")
            m_form->bnOpenCardClick();
        else
            m_form->sbcloseClick();

        QCOMPARE(m_dialogs->pendingAnswers(), 0);
        QCOMPARE(m_dialogs->unexpectedQuestions(), 0);
        QCOMPARE(m_dialogs->questions().first().withCancel, true);
        // No open dialog was shown after the question: the command ended there.
        for (const Dialogs::FileDialog& dialog : m_dialogs->fileDialogs())
            QCOMPARE(dialog.title, QStringLiteral("保存Velmora"));
        QCOMPARE(name(), QStringLiteral("张三"));
        QVERIFY(m_form->document().isModified());
        QCOMPARE(m_form->document().fileName(), TFormObn::DefaultCardPath());
        QVERIFY(m_form->isVisible());
        QCOMPARE(ReadAll(existing), QByteArray("keep me\r\n"));
        QCOMPARE(m_dialogs->errors(), QStringList());
    }

    // Open reads the file in memory: a full temporary file system does not keep a card from being
    // opened, and the working file stays as it was.
    void openNeedsNoWorkingFile()
    {
        const QString other = cardFile(QStringLiteral("other.obn"), QStringLiteral("李四"));
        cardFile(QStringLiteral("own.obn"), QStringLiteral("张三"));
        m_dialogs->queueFileName(other);
        {
            const FileSizeLimit limit(16);
            m_form->bnOpenCardClick();
        }
        QCOMPARE(m_dialogs->errors(), QStringList());
        QCOMPARE(m_form->document().fileName(), other);
        QCOMPARE(name(), QStringLiteral("李四"));
        QVERIFY(!m_form->document().isModified());
        QCOMPARE(QFileInfo(m_form->document().workingFile()).size(), 0);
    }

    // Save over a card under a file size limit: an error, the card stays modified, the old file
    // stays byte for byte, and nothing is left beside it.
    void saveUnderFileSizeLimitKeepsTheOldFile()
    {
        const QString own = cardFile(QStringLiteral("own.obn"), QStringLiteral("张三"));
        const QByteArray old = ReadAll(own);
        const QStringList files = QDir(m_root->path()).entryList(QDir::AllEntries | QDir::Hidden);
        edit("cardedName")->setText(QString(3000, u'长'));
        {
            const FileSizeLimit limit(old.size());
            m_form->bnSaveCardClick();
        }
        QCOMPARE(m_dialogs->errors().size(), 1);
        QCOMPARE(m_dialogs->errors().first(),
                 QStringLiteral("Cannot create file \"%1\". 文件超出了允许的大小（File too large）").arg(own));
        QCOMPARE(ReadAll(own), old);
        QCOMPARE(QDir(m_root->path()).entryList(QDir::AllEntries | QDir::Hidden), files);
        QVERIFY(m_form->document().isModified());
    }

    // A received card shown from the list lives in the working file: Save asks where to keep it,
    // starting in the card folder with the card's stored name, and the card then has that file.
    void shownReceivedCardIsSavedWhereTheUserChooses()
    {
        m_form->document().showReceived({}, QStringLiteral("王伟.obn"));
        type(QStringLiteral("王伟"));
        const QString chosen = path("王伟.obn");
        m_dialogs->queueFileName(chosen);
        m_form->bnSaveCardClick();

        QCOMPARE(m_dialogs->fileDialogs().size(), 1);
        const Dialogs::FileDialog dialog = m_dialogs->fileDialogs().first();
        QCOMPARE(dialog.title, QStringLiteral("保存Velmora"));
        QCOMPARE(dialog.directory, path("program/card/"));
        QCOMPARE(dialog.proposedName, QStringLiteral("王伟.obn"));
        QCOMPARE(m_form->document().fileName(), chosen);
        QVERIFY(!m_form->document().isModified());
        QCOMPARE(ReadLinesFromFile(chosen).value(0), QByteArray(CardMarker));

        // From now on the card has a file of its own.
        type(QStringLiteral("王伟二"));
        m_form->bnSaveCardClick();
        QCOMPARE(m_dialogs->fileDialogs().size(), 1);
        QVERIFY(!m_form->document().isModified());
    }

    // Save through the dialog writes a card file; Open reads it back through the working file.
    void savedCardOpensAgain()
    {
        const QString file = cardFile(QStringLiteral("张三.obn"), QStringLiteral("张三"));
        QCOMPARE(m_dialogs->errors(), QStringList());
        QCOMPARE(m_form->document().fileName(), file);
        QVERIFY(!m_form->document().isModified());
        const QByteArrayList lines = ReadLinesFromFile(file);
        QCOMPARE(lines.value(0), QByteArray(CardMarker));
        QCOMPARE(QByteArray::fromBase64(lines.value(1)), QByteArray("BEGIN:ORBINE"));

        // With a file of its own, Save writes straight to it.
        type(QStringLiteral("李四"));
        m_form->bnSaveCardClick();
        QCOMPARE(m_dialogs->fileDialogs().size(), 1);
        QVERIFY(!m_form->document().isModified());

        m_form->bsSkinSpeedButton4Click();
        m_form->bnCreateCardClick(); // not modified: no question
        m_dialogs->queueFileName(file);
        m_form->bnOpenCardClick();
        expectQuestions({});
        QCOMPARE(m_dialogs->fileDialogs().last().title, QStringLiteral("打开Velmora"));
        QCOMPARE(name(), QStringLiteral("李四"));
        QCOMPARE(m_form->document().fileName(), file);
        QVERIFY(!m_form->document().isModified());
        QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentIndex(), int(TFormObn::PageBusinessCard));
        // Read in memory: the working file is left for sending.
        QCOMPARE(QFileInfo(m_form->document().workingFile()).size(), 0);

        // Open keeps the page the user is on.
        m_form->bsSkinSpeedButton6Click();
        m_dialogs->queueFileName(file);
        m_form->bnOpenCardClick();
        QCOMPARE(Control<CaptionedPages>(*m_form, "nbCard")->currentIndex(), int(TFormObn::PageExperience));
    }

    void replaceQuestion_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("yes") << Answer::Yes;
        QTest::newRow("no") << Answer::No;
        QTest::newRow("cancel") << Answer::Cancel;
    }

    void replaceQuestion()
    {
        QFETCH(Answer, answer);
        const QString existing = path("existing.obn");
        WriteAll(existing, "keep me\r\n");
        type(QStringLiteral("张三"));
        m_dialogs->queueFileName(existing);
        m_dialogs->queueAnswer(answer);
        m_form->bnSaveCardClick();

        expectQuestions({{ReplaceText(existing), true}});
        if (answer == Answer::Yes) {
            QCOMPARE(ReadLinesFromFile(existing).value(0), QByteArray(CardMarker));
            QCOMPARE(m_form->document().fileName(), existing);
            QVERIFY(!m_form->document().isModified());
        } else {
            QCOMPARE(ReadAll(existing), QByteArray("keep me\r\n"));
            QCOMPARE(m_form->document().fileName(), TFormObn::DefaultCardPath());
            QVERIFY(m_form->document().isModified());
        }
    }

    // Only the exact default path means "no file of its own".
    void ownFileIsDecidedByExactComparison()
    {
        // Saved through the dialog onto the default path itself: the next Save asks again.
        m_dialogs->queueFileName(TFormObn::DefaultCardPath());
        m_dialogs->queueAnswer(Answer::Yes);
        type(QStringLiteral("张三"));
        m_form->bnSaveCardClick();
        QCOMPARE(ReadLinesFromFile(TFormObn::DefaultCardPath()).value(0), QByteArray(CardMarker));
        m_dialogs->queueFileName(QString());
        type(QStringLiteral("李四"));
        m_form->bnSaveCardClick();
        QCOMPARE(m_dialogs->fileDialogs().size(), 2);

        // A name that differs in letter case is a file of its own: no dialog.
        const QString otherCase = path("program/neworbine.obn");
        m_form->document().saveAs(otherCase);
        QVERIFY(QFile::remove(otherCase));
        m_form->bnSaveCardClick();
        QCOMPARE(m_dialogs->fileDialogs().size(), 2);
        QCOMPARE(ReadLinesFromFile(otherCase).value(0), QByteArray(CardMarker));
    }

    // A failed Open leaves the file name, the editor and the flag as they were.
    void failedOpenChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::newRow("card text, not a card file")
            << QByteArray("QuorinVelmora\r\nBEGIN:ORBINE\r\nVERSION:1.5\r\nEND:ORBINE\r\n")
            << QStringLiteral("“%1”已损坏：第 2 行不是有效的编码");
        QTest::newRow("missing file") << QByteArray() << QStringLiteral("Cannot open file \"%1\". ");
    }

    void failedOpenChangesNothing()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        const QString file = path("bad.obn");
        if (!content.isEmpty())
            WriteAll(file, content);
        const QString own = cardFile(QStringLiteral("own.obn"), QStringLiteral("张三"));
        type(QStringLiteral("张三改"));
        m_dialogs->queueAnswer(Answer::No);
        m_dialogs->queueFileName(file);
        m_form->bnOpenCardClick();

        QCOMPARE(m_dialogs->errors().size(), 1);
        QVERIFY2(m_dialogs->errors().first().startsWith(error.contains(u'%') ? error.arg(file) : error),
                 qPrintable(m_dialogs->errors().first()));
        QCOMPARE(m_form->document().fileName(), own);
        QCOMPARE(name(), QStringLiteral("张三改"));
        QVERIFY(m_form->document().isModified());
    }

    // A card file without lines holds an empty card, not the card the working file held before.
    void emptyFileOpensAsAnEmptyCard()
    {
        const QString card = cardFile(QStringLiteral("card.obn"), QStringLiteral("张三"));
        m_dialogs->queueFileName(card);
        m_form->bnOpenCardClick();
        QCOMPARE(name(), QStringLiteral("张三"));
        const QString empty = path("empty.obn");
        WriteAll(empty, QByteArray());
        m_dialogs->queueFileName(empty);
        m_form->bnOpenCardClick();
        QCOMPARE(m_dialogs->errors(), QStringList());
        QCOMPARE(name(), QString());
        QCOMPARE(m_form->document().fileName(), empty);
    }

    void openCancelledChangesNothing()
    {
        const QString own = cardFile(QStringLiteral("own.obn"), QStringLiteral("张三"));
        type(QStringLiteral("张三改"));
        m_dialogs->queueAnswer(Answer::No);
        m_dialogs->queueFileName(QString());
        m_form->bnOpenCardClick();
        QCOMPARE(m_form->document().fileName(), own);
        QCOMPARE(name(), QStringLiteral("张三改"));
        QVERIFY(m_form->document().isModified());
    }

    // The main program names the viewer beside its own executable as the opener of card files.
    void registersTheViewerBesideTheProgram()
    {
        m_form->RegisterFileTypeStep();
        const QByteArray entry = ReadAll(path("data/applications/velmora-doc.desktop"));
        QVERIFY2(
            entry.contains(QByteArray("\nExec=" + QCoreApplication::applicationDirPath().toUtf8() + "/ViewOrvex %f\n")),
            entry.constData());
        QVERIFY(entry.contains("\nIcon=velmora\n"));
    }

    // A temporary folder that does not exist: the start names it and makes no folder elsewhere.
    void standardVCardsOpenAndSave()
    {
        // Open accepts a vCard, as phones and mail programs write them...
        const QString vcf = path("li.vcf");
        WriteAll(vcf, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Li;Si;;;\r\nFN:Li Si\r\nTEL;TYPE=CELL:139\r\nEND:VCARD\r\n");
        m_dialogs->queueFileName(vcf);
        m_form->bnOpenCardClick();
        QCOMPARE(m_dialogs->errors(), QStringList());
        QCOMPARE(name(), QStringLiteral("Li Si"));
        QCOMPARE(edit("cardedMp")->text(), QStringLiteral("139"));
        QVERIFY(!m_form->document().isModified());
        QVERIFY(m_dialogs->fileDialogs().first().filter.contains(QStringLiteral("*.vcf")));

        // ...and Save under a .vcf name writes one, which a card file reader would refuse.
        type(QStringLiteral("李四"));
        m_form->bnSaveCardClick();
        QVERIFY(!m_form->document().isModified());
        const QByteArray written = ReadAll(vcf);
        QVERIFY2(written.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"), written.constData());
        QVERIFY(written.contains(QStringLiteral("FN:李四").toUtf8()));
    }

    void missingTemporaryFolder()
    {
        const QString missing = path("no-tmp");
        qputenv("TMPDIR", missing.toUtf8());
        // Nothing of the program's own in the root folder instead (other tests may run meanwhile:
        // only the working folder's own name is looked for).
        const auto ownInRoot = [] {
            return QDir(QStringLiteral("/")).entryList({QStringLiteral("velmora-*")}, QDir::AllEntries | QDir::Hidden);
        };
        const QStringList rootBefore = ownInRoot();
        TFormObn form;
        QCOMPARE(m_dialogs->errors().size(), 1);
        QCOMPARE(
            m_dialogs->errors().first(),
            QStringLiteral("Cannot create file \"%1/\". 文件或文件夹不存在（No such file or directory）").arg(missing));
        QVERIFY(!QFileInfo::exists(missing));
        QCOMPARE(ownInRoot(), rootBefore);
        qputenv("TMPDIR", path("tmp").toUtf8());
    }

    void saveErrors()
    {
        // Through the dialog: the card keeps its old name (the file it names was never written)
        // and stays modified.
        const QString unwritable = path("no such folder/card.obn");
        type(QStringLiteral("张三"));
        m_dialogs->queueFileName(unwritable);
        m_form->bnSaveCardClick();
        QCOMPARE(m_dialogs->errors().size(), 1);
        QVERIFY(m_dialogs->errors().first().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(unwritable)));
        QCOMPARE(m_form->document().fileName(), TFormObn::DefaultCardPath());
        QVERIFY(m_form->document().isModified());

        // A save that fails inside the question stops New: the card stays in the editor.
        m_dialogs->queueAnswer(Answer::Yes);
        m_dialogs->queueFileName(unwritable);
        m_form->bnCreateCardClick();
        expectQuestions({{UnsavedText(TFormObn::DefaultCardPath()), true}});
        QCOMPARE(m_dialogs->errors().size(), 2);
        QCOMPARE(name(), QStringLiteral("张三"));
        QCOMPARE(m_form->document().fileName(), TFormObn::DefaultCardPath());
    }

    // A file that is not a card file opens as nothing: the message says so, and the card, its name
    // and its state stay.
    void notACardFileKeepsTheCard_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("a picture") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        QTest::newRow("plain text") << QByteArray("Dear Zhang,\r\nsee you.\r\n");
        QTest::newRow("a vCard named .obn") << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:X\r\nEND:VCARD\r\n");
    }
    void notACardFileKeepsTheCard()
    {
        QFETCH(QByteArray, content);
        const QString own = cardFile(QStringLiteral("own.obn"), QStringLiteral("张三"));
        type(QStringLiteral("张三改"));
        const QString other = path("other.obn");
        WriteAll(other, content);
        m_dialogs->queueAnswer(Answer::No);
        m_dialogs->queueFileName(other);
        m_form->bnOpenCardClick();
        QCOMPARE(m_dialogs->errors(), QStringList{NotACardFileText(other)});
        QVERIFY(NotACardFileText(other).contains(QStringLiteral("不是名片文件")));
        QCOMPARE(m_form->document().fileName(), own);
        QCOMPARE(name(), QStringLiteral("张三改"));
        QVERIFY(m_form->document().isModified());
    }

    // 另存为 always asks, beside the card's file and under its name; the vCard type writes a vCard.
    void saveAsWritesAnotherFile()
    {
        const QString own = cardFile(QStringLiteral("own.obn"), QStringLiteral("张三"));
        const QByteArray saved = ReadAll(own);
        type(QStringLiteral("张三丰"));
        const QString copy = path("张三丰.vcf");
        m_dialogs->queueFileName(copy);
        m_form->bnSaveAsCardClick();
        const Dialogs::FileDialog dialog = m_dialogs->fileDialogs().last();
        QCOMPARE(dialog.title, QStringLiteral("另存为"));
        QCOMPARE(dialog.directory, QFileInfo(own).absolutePath());
        QCOMPARE(dialog.proposedName, QStringLiteral("own.obn"));
        QCOMPARE(m_form->document().fileName(), copy);
        QVERIFY(!m_form->document().isModified());
        QVERIFY(ReadAll(copy).startsWith("BEGIN:VCARD\r\n"));
        QVERIFY(ReadAll(copy).contains("FN:张三丰\r\n"));
        QCOMPARE(ReadAll(own), saved); // the old file as it was
        // Cancelled: nothing changes.
        m_dialogs->queueFileName(QString());
        m_form->bnSaveAsCardClick();
        QCOMPARE(m_form->document().fileName(), copy);
        QCOMPARE(m_dialogs->errors(), QStringList());
    }

    // 恢复到已保存: after a question, the card as its file holds it; a card without a file says so.
    void revertBringsTheFileBack()
    {
        m_form->bnRevertCardClick();
        QCOMPARE(m_dialogs->notes(), QStringList{QStringLiteral("这张名片还没有保存为文件，没有可恢复的版本。")});
        const QString own = cardFile(QStringLiteral("own.obn"), QStringLiteral("张三"));
        type(QStringLiteral("李四"));
        m_dialogs->queueAnswer(Answer::No);
        m_form->bnRevertCardClick();
        QCOMPARE(name(), QStringLiteral("李四"));
        m_dialogs->queueAnswer(Answer::Yes);
        m_form->bnRevertCardClick();
        QCOMPARE(m_dialogs->questions().last().text,
                 QStringLiteral("放弃所有未保存的修改，恢复到 %1 中保存的名片吗？").arg(own));
        QCOMPARE(name(), QStringLiteral("张三"));
        QVERIFY(!m_form->document().isModified());
        QCOMPARE(m_form->document().fileName(), own);
    }

    // The desktop's standard keys reach the commands wherever the focus is, the menu closed.
    void commandKeys_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("dialogTitle");
        QTest::newRow("Ctrl+O opens") << QKeySequence(QKeySequence::Open) << QStringLiteral("打开Velmora");
        QTest::newRow("Ctrl+S saves a new card") << QKeySequence(QKeySequence::Save) << QStringLiteral("保存Velmora");
        QTest::newRow("Ctrl+Shift+S") << QKeySequence(QStringLiteral("Ctrl+Shift+S")) << QStringLiteral("保存Velmora");
    }
    void commandKeys()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, dialogTitle);
        m_form->show();
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        edit("cardedName")->setFocus();
        m_dialogs->queueFileName(QString());
        QTest::keySequence(edit("cardedName"), keys);
        QCOMPARE(m_dialogs->fileDialogs().size(), 1);
        QCOMPARE(m_dialogs->fileDialogs().first().title, dialogTitle);
    }
    void newAndQuitKeys()
    {
        m_form->show();
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        type(QStringLiteral("张三"));
        edit("cardedName")->setFocus();
        m_dialogs->queueAnswer(Answer::Cancel);
        QTest::keySequence(edit("cardedName"), QKeySequence::New);
        expectQuestions({{UnsavedText(TFormObn::DefaultCardPath()), true}});
        QCOMPARE(name(), QStringLiteral("张三"));
        m_dialogs->queueAnswer(Answer::No);
        QTest::keySequence(edit("cardedName"), QKeySequence(QStringLiteral("Ctrl+Q")));
        QVERIFY(!m_form->isVisible());
    }

    // 导出为 PDF… draws the card as the editor holds it, proposed under its name.
    void exportPdfOfTheEditorsCard()
    {
        type(QStringLiteral("王红"));
        const QString pdf = path("王红.pdf");
        m_dialogs->queueFileName(pdf);
        m_form->bnExportPdfClick();
        QCOMPARE(m_dialogs->errors(), QStringList());
        QCOMPARE(m_dialogs->fileDialogs().last().proposedName, QStringLiteral("王红.pdf"));
        QVERIFY(ReadAll(pdf).startsWith("%PDF-"));
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        QVERIFY(QString::fromUtf8(text.readAllStandardOutput()).contains(QStringLiteral("王红")));
        QVERIFY(m_form->document().isModified()); // exporting is no save
    }
};

QTEST_MAIN(TestDocumentCommands)
#include "tst_document.moc"
