// What the main window keeps between runs, offscreen with scripted dialogs: its size after a drag
// at the corner (the fields wider, the notes taller), the user's own card or the card saved last
// opened at start, and 最近打开的文件; editor.json read back by Python.
#include "app/formobn.h"
#include "app/formobnmemory.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/formcontrols.h"
#include "tests/support/pythonreader.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testhome.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSizeGrip>
#include <QTest>
#include <memory>

using Answer = Dialogs::Answer;

class TestFormObnMemory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_tmpdir = qgetenv("TMPDIR"); }
    void init();
    void cleanup();
    void sizeKeptAndFieldsGrow();
    void ownCardOpensAtStart_data();
    void ownCardOpensAtStart();
    void recentFiles();
    void damagedOrUnwritableMemoryIsSaid();

private:
    QString path(const QString& name) const { return m_home->filePath(name); }
    QLineEdit* edit(const char* name) const { return Control<QLineEdit>(*m_form, name); }
    QString shownName() const { return edit("cardedName")->text(); }
    void trigger(const char* action) const { Control<QAction>(*m_form, action)->trigger(); }
    // The card in the editor typed over and saved under a new file of the program folder.
    QString saveAs(const QString& fileName, const QString& name);
    // The program ended by 退出程序 and started again.
    void restart();
    QStringList recentTexts() const;
    // editor.json as Python's json reads it: "key=value" lines.
    QString memoryAsPythonReadsIt() const;

    QByteArray m_tmpdir; // the temporary folder before the tests point it into their homes
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<TFormObn> m_form;
};

void TestFormObnMemory::init()
{
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    qputenv("TMPDIR", QFile::encodeName(m_home->path()));
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_form = std::make_unique<TFormObn>();
    QCOMPARE(m_dialogs->errors(), QStringList());
}

void TestFormObnMemory::cleanup()
{
    m_form.reset();
    QCOMPARE(m_dialogs->unexpectedQuestions(), 0);
    m_dialogs.reset();
    // The desktop cache tools that showing the window starts end before their folder goes.
    QTRY_VERIFY_WITH_TIMEOUT(qApp->findChildren<QProcess*>().isEmpty(), 20000);
    m_home.reset();
    if (m_tmpdir.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_tmpdir);
}

QString TestFormObnMemory::saveAs(const QString& fileName, const QString& name)
{
    edit("cardedName")->setText(name);
    m_dialogs->queueFileName(path(fileName));
    trigger("acSaveAs");
    return path(fileName);
}

void TestFormObnMemory::restart()
{
    m_form->show();
    Control<QAbstractButton>(*m_form, "bsSkinSpeedButton2")->click();
    QVERIFY(!m_form->isVisible());
    m_form.reset();
    m_form = std::make_unique<TFormObn>();
}

QStringList TestFormObnMemory::recentTexts() const
{
    QStringList texts;
    for (const QAction* action : Control<QMenu>(*m_form, "mnRecent")->actions())
        texts << (action->isEnabled() ? action->text() : QStringLiteral("(disabled) ") + action->text());
    return texts;
}

QString TestFormObnMemory::memoryAsPythonReadsIt() const
{
    return QString::fromUtf8(RunPython(QStringLiteral("import json, sys\n"
                                                      "m = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                                      "for k in sorted(m): print('%s=%s' % (k, m[k]))\n"),
                                       {}, {EditorMemory::filePath()}));
}

void TestFormObnMemory::sizeKeptAndFieldsGrow()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_form->size(), QSize(298, 461));
    const QRect name = edit("cardedName")->geometry();
    const QRect label = Control<QLabel>(*m_form, "lbl_cardedName")->geometry();
    const QRect note = Control<QPlainTextEdit>(*m_form, "moPersonNote")->geometry();
    const QRect web = edit("cardedPersonWeb")->geometry();
    const QRect open = Control<QPushButton>(*m_form, "bsSkinSpeedButton7")->geometry();
    const QRect recipients = edit("edMailReceive")->geometry();
    const QRect sendButton = Control<QPushButton>(*m_form, "bnSendCard")->geometry();
    // A window left at its first size leaves nothing to remember.
    restart();
    QVERIFY(!QFile::exists(EditorMemory::filePath()));

    // Dragged at the lower right corner, as a user enlarges it.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    auto* grip = Control<QSizeGrip>(*m_form, "sizeGrip");
    QCOMPARE(grip->geometry().bottomRight(), m_form->rect().bottomRight());
    const auto send = [grip](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(grip->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
        QApplication::sendEvent(grip, &e);
    };
    const QPoint press = grip->mapToGlobal(grip->rect().center());
    send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, press + QPoint(162, 179), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, press + QPoint(162, 179), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(m_form->size(), QSize(460, 640));

    restart();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_form->size(), QSize(460, 640));
    QCOMPARE(edit("cardedName")->geometry(), name.adjusted(0, 0, 162, 0));
    QCOMPARE(Control<QLabel>(*m_form, "lbl_cardedName")->geometry(), label);
    QCOMPARE(Control<QPlainTextEdit>(*m_form, "moPersonNote")->geometry(), note.adjusted(0, 0, 162, 179));
    QCOMPARE(Control<QPushButton>(*m_form, "bsSkinSpeedButton7")->geometry(), open.translated(162, 0));
    QCOMPARE(edit("cardedPersonWeb")->geometry(), web.adjusted(0, 0, 162, 0));
    // The send page's recipients are wider, its button along the right edge.
    QCOMPARE(edit("edMailReceive")->geometry(), recipients.adjusted(0, 0, 162, 0));
    QCOMPARE(Control<QPushButton>(*m_form, "bnSendCard")->geometry(), sendButton.translated(162, 0));
    // The title bar's buttons stay at its right end, the page control reaches the window's edges.
    QCOMPARE(Control(*m_form, "sbclose")->geometry().right(), 460 - 9);
    QCOMPARE(Control(*m_form, "nbCard")->geometry(), QRect(74, 28, 220 + 162, 426 + 179));
    QVERIFY2(memoryAsPythonReadsIt().contains(QStringLiteral("size=[460, 640]\n")),
             qPrintable(memoryAsPythonReadsIt()));
    QCOMPARE(m_dialogs->errors(), QStringList());
}

void TestFormObnMemory::ownCardOpensAtStart_data()
{
    QTest::addColumn<bool>("markFirst");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("atStart");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("atNextStart");
    // 张三 is saved first and may be marked as the user's own, 李四 is saved last.
    QTest::newRow("own card over the card saved last") << true << ""
                                                       << "张三"
                                                       << ""
                                                       << "张三";
    QTest::newRow("card saved last") << false << ""
                                     << "李四"
                                     << ""
                                     << "李四";
    QTest::newRow("own card gone") << true << "zhang.obn"
                                   << ""
                                   << "我的名片“%1”已找不到，编辑器从空白名片开始。"
                                   << "李四";
    QTest::newRow("card saved last gone") << false << "li.obn"
                                          << ""
                                          << "上次保存的名片“%1”已找不到，编辑器从空白名片开始。"
                                          << "";
}

void TestFormObnMemory::ownCardOpensAtStart()
{
    QFETCH(bool, markFirst);
    QFETCH(QString, removed);
    QFETCH(QString, atStart);
    QFETCH(QString, note);
    QFETCH(QString, atNextStart);
    const QString zhang = saveAs(QStringLiteral("zhang.obn"), QStringLiteral("张三"));
    if (markFirst) {
        trigger("acMarkOwnCard");
        QCOMPARE(m_dialogs->notes(),
                 QStringList{QStringLiteral("“%1”已设为我的名片，Orvex 启动时打开它。").arg(zhang)});
    }
    trigger("acNew");
    saveAs(QStringLiteral("li.obn"), QStringLiteral("李四"));
    if (!removed.isEmpty())
        QVERIFY(QFile::remove(path(removed)));
    m_dialogs->clearRecords();

    const auto expectShown = [this](const QString& expected) {
        QCOMPARE(shownName(), expected);
        QCOMPARE(m_form->document().fileName(), expected.isEmpty()    ? TFormObn::DefaultCardPath()
                                                : expected == u"张三" ? path(QStringLiteral("zhang.obn"))
                                                                      : path(QStringLiteral("li.obn")));
        QVERIFY(!m_form->document().isModified());
    };
    restart();
    expectShown(atStart);
    QCOMPARE(m_dialogs->notes(), note.isEmpty() ? QStringList() : QStringList{note.arg(path(removed))});
    // Said once: the next start does not say it again.
    m_dialogs->clearRecords();
    restart();
    expectShown(atNextStart);
    QCOMPARE(m_dialogs->notes(), QStringList());
    QCOMPARE(m_dialogs->errors(), QStringList());
}

void TestFormObnMemory::recentFiles()
{
    QCOMPARE(recentTexts(), QStringList{QStringLiteral("(disabled) （无）")});
    for (int i = 1; i <= 9; ++i)
        saveAs(QStringLiteral("卡%1.obn").arg(i), QStringLiteral("名%1").arg(i));
    // Opened again, an older file comes first; the oldest of nine falls off the list of eight.
    m_dialogs->queueFileName(path(QStringLiteral("卡3.obn")));
    trigger("acOpen");
    QCOMPARE(shownName(), QStringLiteral("名3"));
    QStringList expected;
    for (int n : {3, 9, 8, 7, 6, 5, 4, 2})
        expected << QStringLiteral("&%1 卡%2.obn  (%3)").arg(expected.size() + 1).arg(n).arg(m_home->path());
    QCOMPARE(recentTexts(), expected);

    restart();
    QCOMPARE(recentTexts(), expected);
    QString pythonList;
    for (int n : {3, 9, 8, 7, 6, 5, 4, 2})
        pythonList += (pythonList.isEmpty() ? QString() : QStringLiteral(", ")) +
                      QStringLiteral("'%1'").arg(path(QStringLiteral("卡%1.obn").arg(n)));
    QVERIFY2(memoryAsPythonReadsIt().contains(QStringLiteral("recent=[%1]\n").arg(pythonList)),
             qPrintable(memoryAsPythonReadsIt()));

    // A file that is gone is said and leaves the list; the card in the editor stays.
    QCOMPARE(shownName(), QStringLiteral("名9")); // the card saved last
    QVERIFY(QFile::remove(path(QStringLiteral("卡8.obn"))));
    trigger("acRecent3");
    QCOMPARE(
        m_dialogs->errors(),
        QStringList{QStringLiteral("“%1”已不存在，已从最近打开的文件中移去。").arg(path(QStringLiteral("卡8.obn")))});
    QCOMPARE(recentTexts().size(), 7);
    QVERIFY(recentTexts().at(2).startsWith(QStringLiteral("&3 卡7.obn")));
    QCOMPARE(shownName(), QStringLiteral("名9"));
    QCOMPARE(m_dialogs->questions().size(), 0);

    // Choosing one over unsaved changes asks first; No lets them go.
    edit("cardedName")->setText(QStringLiteral("改过"));
    m_dialogs->queueAnswer(Answer::No);
    trigger("acRecent3");
    QCOMPARE(m_dialogs->questions().size(), 1);
    QCOMPARE(shownName(), QStringLiteral("名7"));
    QVERIFY(!m_form->document().isModified());
    QVERIFY(recentTexts().at(0).startsWith(QStringLiteral("&1 卡7.obn")));
    QCOMPARE(m_dialogs->errors().size(), 1);
}

void TestFormObnMemory::damagedOrUnwritableMemoryIsSaid()
{
    const QString zhang = saveAs(QStringLiteral("zhang.obn"), QStringLiteral("张三"));
    restart();
    QCOMPARE(shownName(), QStringLiteral("张三"));
    QFile damaged(EditorMemory::filePath());
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"size\": [460,");
    damaged.close();

    // Read at start: said, and the editor starts as if nothing was kept.
    m_form.reset();
    m_form = std::make_unique<TFormObn>();
    QCOMPARE(m_dialogs->errors().size(), 1);
    QVERIFY2(m_dialogs->errors().at(0).startsWith(
                 QStringLiteral("编辑器记住的设置“%1”已损坏（").arg(EditorMemory::filePath())),
             qPrintable(m_dialogs->errors().at(0)));
    QCOMPARE(shownName(), QString());
    QCOMPARE(m_form->size(), QSize(298, 461));

    // A mark that cannot be written is said and not claimed.
    m_dialogs->clearRecords();
    m_dialogs->queueFileName(zhang);
    trigger("acOpen");
    {
        const FileSizeLimit limit(8);
        trigger("acMarkOwnCard");
    }
    QCOMPARE(m_dialogs->notes(), QStringList());
    QCOMPARE(m_dialogs->errors().size(), 1);
    QVERIFY2(m_dialogs->errors().at(0).startsWith(
                 QStringLiteral("未能设为我的名片：Cannot create file \"%1\"").arg(EditorMemory::filePath())),
             qPrintable(m_dialogs->errors().at(0)));
    restart();
    QCOMPARE(shownName(), QString());
}

QTEST_MAIN(TestFormObnMemory)
#include "tst_formobn_memory.moc"
