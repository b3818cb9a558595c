// Every writer of files under a file size limit, as on a nearly full disk: the write fails with
// the system's reason, the old file stays byte for byte, and no temporary file is left behind.
#include "cardbox/cardlist.h"
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcard.h"
#include "exchange/receivedcards.h"
#include "mail/inifile.h"
#include "mail/trustedservers.h"
#include "tests/support/filesizelimit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <sys/stat.h>

namespace {

// Writes something of at least `size` bytes with one of the program's writers; returns the path.
using Writer = std::function<QString(const QString& dir, int size)>;

QString CardFileWriter(const QString& dir, int size)
{
    TmsVCard card;
    card.Identification.FormattedName = QByteArray(size, 'x');
    const QString path = dir + QStringLiteral("/card.obn");
    SaveCardFile(card, path);
    return path;
}

QString MailIniWriter(const QString& dir, int size)
{
    IniFile ini;
    ini.setValue("Pop3", "ServerName", QByteArray(size, 'p'));
    const QString path = dir + QStringLiteral("/Mail.ini");
    ini.save(path);
    return path;
}

QString StoredCardWriter(const QString& dir, int size)
{
    // The same person's card, newer each time: it replaces the stored one.
    TmsVCard card;
    card.Identification.FormattedName = QByteArray(size, 's');
    card.TelecomInfo.Email1.Address = "s@velmora.test";
    QByteArrayList text;
    card.SaveToStrings(text);
    RetrievedMessage message;
    message.subject = "card";
    message.from = "s@velmora.test";
    message.date =
        QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC).addSecs(size).toString(Qt::RFC2822Date).toLatin1();
    message.text = JoinLines(EncodeCardLines(EncodeCardLines(text)));
    return ReceivedCards::StoreCardMessage(dir + QLatin1Char('/'), message).path;
}

QString TrustedServerWriter(const QString&, int size)
{
    TrustedServers::trust(QString(size, u'h'), 995, QByteArray(64, 'A'));
    return TrustedServers::path();
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

mode_t Mode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

Q_DECLARE_METATYPE(Writer)

class TestWholeFileWriters : public QObject {
    Q_OBJECT

private slots:
    void shortWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("errorStart");
        const QList<std::tuple<const char*, Writer, QString>> writers{
            {"card file", CardFileWriter, QStringLiteral("Cannot create file")},
            {"Mail.ini", MailIniWriter, QStringLiteral("Unable to write to")},
            {"stored card", StoredCardWriter, QStringLiteral("Cannot create file")},
            {"trusted servers", TrustedServerWriter, QStringLiteral("Unable to write to")},
        };
        for (const auto& [name, writer, error] : writers) {
            // A small file sits in the buffers until the end; a large one fails on the way.
            QTest::addRow("%s, small", name) << writer << 300 << 200 << error;
            QTest::addRow("%s, large", name) << writer << 400000 << 65536 << error;
        }
    }

    void shortWriteKeepsTheOldFile()
    {
        QFETCH(Writer, writer);
        QFETCH(int, size);
        QFETCH(int, limit);
        QFETCH(QString, errorStart);
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        const QString path = writer(dir.path(), 10);
        const QByteArray old = ReadAll(path);
        QVERIFY(old.size() > 10);
        const QStringList files = QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden);

        try {
            const FileSizeLimit fileSizeLimit{rlim_t(limit)};
            writer(dir.path(), size);
            QFAIL("a cut file was reported as written");
        } catch (const VelmoraError& e) {
            QVERIFY2(e.text().startsWith(errorStart), qPrintable(e.text()));
            QVERIFY2(e.text().contains(QFileInfo(path).absoluteFilePath()), qPrintable(e.text()));
            QVERIFY2(e.text().endsWith(QStringLiteral("（File too large）")), qPrintable(e.text()));
        }
        QCOMPARE(ReadAll(path), old);
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden), files);

        // Without the limit the same write goes through.
        writer(dir.path(), size);
        QVERIFY(ReadAll(path).size() > size);
    }

    // A replaced file keeps its permissions; a new private file gets 0600 and is never replaced.
    void permissionsAndCreateOnly()
    {
        QTemporaryDir dir;
        const QString shared = dir.filePath(QStringLiteral("shared"));
        WriteFileWhole(shared, "one");
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0604), 0);
        WriteFileWhole(shared, "two");
        QCOMPARE(ReadAll(shared), QByteArray("two"));
        QCOMPARE(Mode(shared), mode_t(0604));

        const QString secret = dir.filePath(QStringLiteral("secret"));
        QVERIFY(WriteFileWhole(secret, "key", WriteOptions::newPrivateFile()));
        QCOMPARE(Mode(secret), mode_t(0600));
        QVERIFY(!WriteFileWhole(secret, "other", WriteOptions::newPrivateFile()));
        QCOMPARE(ReadAll(secret), QByteArray("key"));

        // Through a symbolic link the link's target is replaced; the link stays.
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(shared, link));
        WriteFileWhole(link, "three");
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(ReadAll(shared), QByteArray("three"));
    }

    // Files written as one batch: nothing is replaced before commit(), each file's failure is its
    // own (the others are written, the failed one stays as it was), an existing file is left to a
    // create-only write, a replaced file keeps its permissions, and no temporary file stays behind,
    // committed or not.
    void batchOfFiles()
    {
        QTemporaryDir dir;
        const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
        WriteFileWhole(path("a"), "old a");
        QCOMPARE(::chmod(QFile::encodeName(path("a")).constData(), 0604), 0);
        WriteFileWhole(path("big"), "old big");
        WriteFileWhole(path("there"), "old there");
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder"))); // a rename over it fails
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        {
            WholeFileBatch lost;
            lost.add(path("a"), "never");
        }
        QCOMPARE(ReadAll(path("a")), QByteArray("old a"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);

        WholeFileBatch batch;
        batch.add(path("a"), "new a");
        try {
            const FileSizeLimit limit{65536};
            batch.add(path("big"), QByteArray(400000, 'b'));
            QFAIL("a cut file was taken into the batch");
        } catch (const VelmoraError& e) {
            QVERIFY2(e.text().endsWith(QStringLiteral("（File too large）")), qPrintable(e.text()));
        }
        batch.add(path("c"), "new c", WriteOptions::unsynced());
        WriteOptions createOnly;
        createOnly.keepExisting = true;
        batch.add(path("there"), "new there", createOnly);
        batch.add(path("folder"), "over a folder");
        QCOMPARE(batch.size(), 4);
        QCOMPARE(ReadAll(path("a")), QByteArray("old a"));
        QVERIFY(!QFileInfo::exists(path("c")));

        const std::vector<WholeFileBatch::Result> results = batch.commit();
        QCOMPARE(results.size(), size_t(4));
        QVERIFY(results[0].written && results[0].failure.isEmpty());
        QVERIFY(results[1].written && results[1].failure.isEmpty());
        QVERIFY(!results[2].written && results[2].failure.isEmpty());
        QVERIFY(!results[3].written);
        QVERIFY2(results[3].failure.startsWith(QStringLiteral("Cannot create file \"%1\"").arg(path("folder"))),
                 qPrintable(results[3].failure));
        QCOMPARE(ReadAll(path("a")), QByteArray("new a"));
        QCOMPARE(Mode(path("a")), mode_t(0604));
        QCOMPARE(ReadAll(path("big")), QByteArray("old big"));
        QCOMPARE(ReadAll(path("c")), QByteArray("new c"));
        QCOMPARE(ReadAll(path("there")), QByteArray("old there"));
        QVERIFY(QFileInfo(path("folder")).isDir());
        QStringList after = before + QStringList{QStringLiteral("c")};
        after.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), after);
    }

    // A file whose folder is missing: the error names the path and the reason.
    void missingFolder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("none/card.obn"));
        try {
            WriteFileWhole(path, "x");
            QFAIL("written into a missing folder");
        } catch (const VelmoraError& e) {
            QCOMPARE(
                e.text(),
                QStringLiteral("Cannot create file \"%1\". 文件或文件夹不存在（No such file or directory）").arg(path));
        }
    }
};

QTEST_GUILESS_MAIN(TestWholeFileWriters)
#include "tst_wholefile.moc"
