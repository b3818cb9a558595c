/*
 * Drives the progress window through its public calls and through child widgets found by object
 * name, so renaming Label1, ProgressBar or btn1 breaks the tests. Each test builds its own window,
 * starts from the hidden state and reads results straight after a call, without waiting. Together
 * they pin down the order callers rely on: show, then set the value, then finish, because showing
 * a hidden window sets the gauge back to zero.
 */
#include "app/formprogress.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

class TestFormProgress : public QObject {
    Q_OBJECT

private slots:
    void startsHiddenWithItsDesign();
    void gaugeIsClamped_data();
    void gaugeIsClamped();
    void showingFromHiddenStartsAtZero();
    void cancelRunsOnlyTheSuppliedAction();
    void centresOverTheMainWindow();
};

void TestFormProgress::startsHiddenWithItsDesign()
{
    QWidget main;
    // Declared after its parent so that it is destroyed first; a QWidget deletes the children it
    // still has, which must not happen to a stack object.
    TFormProgress form(&main);
    QCOMPARE(TFormProgress::instance(), &form);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.objectName(), QStringLiteral("FormProgress"));
    QCOMPARE(form.windowTitle(), QStringLiteral("接收Velmora"));
    QCOMPARE(form.size(), QSize(285, 116)); // the offscreen platform draws no frame
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags & Qt::WindowStaysOnTopHint);
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(!(flags & Qt::WindowSystemMenuHint));
    QVERIFY(!(flags & Qt::WindowCloseButtonHint));
    QCOMPARE(form.windowModality(), Qt::NonModal);

    auto* label = form.findChild<QLabel*>("Label1");
    auto* bar = form.findChild<QProgressBar*>("ProgressBar");
    auto* button = form.findChild<QPushButton*>("btn1");
    QVERIFY(label && bar && button);
    QCOMPARE(label->text(), QStringLiteral("请稍等..正在接收名片中..."));
    QCOMPARE(bar->geometry(), QRect(24, 30, 241, 20));
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QVERIFY(bar->isTextVisible());
    QCOMPARE(button->text(), QStringLiteral("取消"));
    QCOMPARE(button->geometry(), QRect(208, 57, 57, 25));

    // A message set before showing has to outlast both show and finish, and must not reach the
    // title.
    form.setMessage(QStringLiteral("请稍等..正在发送名片中..."));
    form.showCentredOver();
    form.finish();
    QCOMPARE(form.message(), QStringLiteral("请稍等..正在发送名片中..."));
    QCOMPARE(form.windowTitle(), QStringLiteral("接收Velmora"));
}

void TestFormProgress::gaugeIsClamped_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("shown");
    QTest::newRow("in range") << 42 << 42;
    QTest::newRow("full") << 100 << 100;
    QTest::newRow("above") << 103 << 100;
    QTest::newRow("far above") << INT_MAX << 100;
    QTest::newRow("below") << -5 << 0;
}

void TestFormProgress::gaugeIsClamped()
{
    QFETCH(int, set);
    QFETCH(int, shown);
    TFormProgress form;
    // Starts from 17 because QProgressBar::setValue ignores values outside its range: passing 103
    // straight through would leave 17, not the expected 100.
    form.setValue(17);
    form.setValue(set);
    QCOMPARE(form.value(), shown);
    QCOMPARE(form.findChild<QProgressBar*>("ProgressBar")->text(), QStringLiteral("%1%").arg(shown));
}

void TestFormProgress::showingFromHiddenStartsAtZero()
{
    QWidget main;
    TFormProgress form(&main);
    form.setValue(60);
    form.showCentredOver(&main);
    QVERIFY(form.isVisible());
    QCOMPARE(form.value(), 0);

    form.setValue(70);
    form.showCentredOver(&main); // already visible: no reset
    QCOMPARE(form.value(), 70);

    form.finish();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.value(), 70); // kept while hidden
    form.showCentredOver(&main);
    QCOMPARE(form.value(), 0);
    form.finish();
}

void TestFormProgress::cancelRunsOnlyTheSuppliedAction()
{
    TFormProgress form;
    auto* button = form.findChild<QPushButton*>("btn1");
    form.showCentredOver();
    form.setValue(30);
    // Without an action the click must change nothing: the button does not close the window by
    // itself.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(form.isVisible());
    QCOMPARE(form.value(), 30);

    int runs = 0;
    form.setCancelAction([&] {
        ++runs;
        form.finish();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(runs, 1);
    QVERIFY(!form.isVisible());
}

void TestFormProgress::centresOverTheMainWindow()
{
    QWidget main;
    main.setGeometry(300, 200, 600, 400);
    main.show();
    TFormProgress form(&main);
    form.showCentredOver();
    // With no argument the parent serves as the main window. Unframed, 600 x 400 at (300, 200) has
    // its centre at (599, 399), so the 285 x 116 window starts at (457, 342).
    QCOMPARE(form.frameGeometry().center(), main.frameGeometry().center());
    form.finish();
}

QTEST_MAIN(TestFormProgress)
#include "tst_formprogress.moc"
