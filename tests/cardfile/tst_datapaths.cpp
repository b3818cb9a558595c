// Where the programs write and where they find their shipped files.
#include "cardfile/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestDataPaths : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { qunsetenv("VELMORA_HOME"); }

    // A program that was built or unpacked in a folder of its own keeps its files next to itself.
    void programInItsOwnFolderWritesThere()
    {
        qunsetenv("VELMORA_HOME");
        QCOMPARE(WritableDirectory(), QCoreApplication::applicationDirPath() + u'/');
        QTemporaryDir home;
        qputenv("VELMORA_HOME", home.path().toUtf8());
        QCOMPARE(WritableDirectory(), home.path() + u'/');
    }

    void shippedFilesPreferTheProgramDirectory()
    {
        QTemporaryDir home;
        qputenv("VELMORA_HOME", home.path().toUtf8());
        const QString local = home.filePath(QStringLiteral("velmora-test-missing.txt"));
        // Found nowhere: the expected place in the program directory, for the message.
        QCOMPARE(ShippedFile(QStringLiteral("velmora-test-missing.txt")), local);
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(ShippedFile(QStringLiteral("velmora-test-missing.txt")), local);
    }
};

QTEST_GUILESS_MAIN(TestDataPaths)
#include "tst_datapaths.moc"
