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

    // After the program folders, the data folder of the installation the executable belongs to
    // (bin/../share/velmora), wherever that installation was unpacked; such a program writes into
    // the user's data folder, not beside itself.
    void shippedFilesFromTheInstallationBesideTheExecutable()
    {
        QTemporaryDir home;
        QTemporaryDir dataHome;
        qputenv("VELMORA_HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        const QString name = QStringLiteral("velmora-test-shipped-%1.txt").arg(QCoreApplication::applicationPid());
        const QString share = QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1String("/../share"));
        QCOMPARE(InstallationDataDirectory(QCoreApplication::applicationDirPath()), share + u'/');
        const bool madeShare = !QFileInfo::exists(share);
        QVERIFY(QDir().mkpath(share + QLatin1String("/velmora")));
        const QString installed = share + QLatin1String("/velmora/") + name;
        QFile file(installed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString found = ShippedFile(name);
        qunsetenv("VELMORA_HOME");
        const QString written = WritableDirectory();
        QFile::remove(installed);
        if (madeShare)
            QDir(share).removeRecursively();
        QCOMPARE(found, installed);
        QCOMPARE(written, dataHome.path() + QLatin1String("/velmora/"));
        QCOMPARE(WritableDirectory(), QCoreApplication::applicationDirPath() + u'/');
    }
};

QTEST_GUILESS_MAIN(TestDataPaths)
#include "tst_datapaths.moc"
