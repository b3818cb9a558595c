/*
 * Each row builds a collection of 301 cards with its index, spoils that index in one way, and
 * opens the collection again. The row's damage word steers makeDamage, and its second word is a
 * phrase the reported problem must hold. The index is judged from two sides: through
 * CardCollection, and through a separate read-only SQLite connection that counts the rows in the
 * file. The order matters: the filling collection must be closed before the damage is done, and
 * the problem can be taken only once. A last open checks that the repair holds.
 */
#include "cardbox/collection.h"
#include "cardbox/collectionindex.h"
#include "cardfile/cardform.h"
#include "cardrecord/vcard.h"
#include "exchange/receivedcards.h"
#include "tests/support/gbktext.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// A card index that is no index, found by the collection: moved aside, made anew from the card
// files and what is kept beside them, said once. Real card files, a real SQLite index.
class TestIndexDamage : public QObject {
    Q_OBJECT
private slots:
    void init();
    void damagedIndex_data();
    void damagedIndex();

private:
    void fillCollection();
    void makeDamage(const QString& damage, const QString& outside);
    QStringList asideEntries() const;
    QStringList indexedFiles(const QString& path) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_cardDir;
    QString m_index;
};

namespace {

// Enough cards for the index to span many pages, so that a cut file loses rows.
constexpr int PlainCards = 300;

// Compared byte for byte after the link row, so a write through the link would show.
const QByteArray Outside = QByteArrayLiteral("another program's file, left as it is\n");

// A failed check here returns from this helper only; the caller goes on and has to ask whether the
// test failed.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The log and shared-memory files go with the database, so that nothing of the old index lies
// beside what is put in its place. Files that are not there are passed over.
void removeIndex(const QString& index)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(index + QLatin1String(suffix));
}

// A database of another layout, made with Qt's SQLite driver rather than ours.
void writeForeign(const QString& path, const QStringList& statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            QVERIFY2(query.exec(statement), qPrintable(statement));
        }
    }
    // The inner block has ended the query and the handle by now; Qt wants no user of a connection
    // left when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
}

} // namespace

// Qt Test runs this before every data row, so each damage starts from an empty folder. The card
// folder's path keeps its trailing slash because file names are appended to it directly. The index
// path is asked of CollectionIndex, so the file spoiled is the one the collection uses.
void TestIndexDamage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_cardDir = m_dir->filePath(QStringLiteral("card")) + u'/';
    QVERIFY(QDir().mkpath(m_cardDir));
    m_index = CollectionIndex::PathFor(m_cardDir);
}

// A received card (its facts in the index and kept beside it) among many plain ones; the index
// made whole and written back into its file (the log checkpointed at the close).
void TestIndexDamage::fillCollection()
{
    for (int i = 0; i < PlainCards; ++i) {
        TmsVCard card;
        card.Identification.FormattedName = gbk("王") + QByteArray::number(i);
        card.BusinessInfo.Company.Name = gbk("华信科技有限公司第") + QByteArray::number(i) + gbk("分公司");
        SaveCardFile(card, m_cardDir + QStringLiteral("w%1.obn").arg(i));
    }
    // The card is given a name and nothing else, so the sender and message id checked later cannot
    // come from its own fields.
    TmsVCard received;
    received.Identification.FormattedName = gbk("仇英");
    RetrievedMessage message;
    message.subject = received.Identification.FormattedName;
    message.from = "qiu@example.org";
    message.messageId = "<q1@example.org>";
    message.vcards = {VCard::Write(received)};
    // This collection lives to the end of the function; its destruction closes the index before
    // makeDamage touches the file.
    CardCollection collection(m_cardDir);
    collection.open();
    QCOMPARE(collection.storeIncoming(ReceivedCards::IncomingOf(message)).size(), size_t(1));
    QVERIFY(collection.takeIndexProblem().isEmpty());
    // 300 plain cards and the received one make 301 rows, read here through a second connection
    // while the collection is still open.
    QCOMPARE(indexedFiles(m_index).size(), PlainCards + 1);
}

// Files, folders and links all count, since what is moved aside has the kind of the damage.
// Sorting by name gives a steady first entry and lets two listings be compared.
QStringList TestIndexDamage::asideEntries() const
{
    return QDir(m_dir->path())
        .entryList({QStringLiteral("card.sqlite.damaged-*")}, QDir::AllEntries | QDir::System | QDir::Hidden,
                   QDir::Name);
}

// Gives an empty list when the file cannot be opened or has no such table, so a count check fails
// instead of the helper. Read-only mode also keeps SQLite from making a missing file.
QStringList TestIndexDamage::indexedFiles(const QString& path) const
{
    QStringList files;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT file FROM cards"), db);
            while (query.next())
                files << query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    return files;
}

// Two kinds of damage work on the finished index; the others remove it first and put something
// else under its name. A word not named here ends in the last branch, the one for "layout".
void TestIndexDamage::makeDamage(const QString& damage, const QString& outside)
{
    if (damage == u"cut") {
        // Keeps the first 12288 bytes: the SQLite header survives, so the file still begins like a
        // database while later pages are gone.
        QVERIFY(::truncate(QFile::encodeName(m_index).constData(), 3 * 4096) == 0);
    } else if (damage == u"wal folder") {
        // The folder takes the name SQLite needs for its write-ahead log, while the database file
        // itself stays whole.
        QVERIFY(QDir().mkpath(m_index + QStringLiteral("-wal")));
    } else {
        // The name must be free: a link or a folder cannot be made over an existing file, and the
        // foreign statements would otherwise run in the old index.
        removeIndex(m_index);
        // The folder gets a subfolder, so it is not empty. The garbage has no SQLite header, while
        // the last two are sound databases that only their tables give away.
        if (damage == u"link")
            QVERIFY(QFile::link(outside, m_index));
        else if (damage == u"folder")
            QVERIFY(QDir().mkpath(m_index + QStringLiteral("/inside")));
        else if (damage == u"garbage")
            writeBytes(m_index, QByteArray(8192, '\xa5'));
        else if (damage == u"foreign")
            writeForeign(m_index, {QStringLiteral("CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT)")});
        else
            writeForeign(m_index, {QStringLiteral("CREATE TABLE cards (file TEXT)"),
                                   QStringLiteral("CREATE TABLE received (file TEXT, who TEXT)"),
                                   QStringLiteral("PRAGMA user_version=1")});
    }
}

void TestIndexDamage::damagedIndex_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("said");
    QTest::newRow("link to a file elsewhere") << "link"
                                              << "符号链接";
    QTest::newRow("folder") << "folder"
                            << "文件夹";
    QTest::newRow("garbage") << "garbage"
                             << "内容已损坏";
    QTest::newRow("cut short") << "cut"
                               << "内容已损坏";
    QTest::newRow("another program's tables") << "foreign"
                                              << "别的程序的表";
    QTest::newRow("our version, other columns") << "layout"
                                                << "表的结构";
    // Here the message must name the log file, not only the index.
    QTest::newRow("a log file that is a folder") << "wal folder"
                                                 << "card.sqlite-wal";
}

void TestIndexDamage::damagedIndex()
{
    QFETCH(QString, damage);
    QFETCH(QString, said);
    fillCollection();
    const QString outside = m_dir->filePath(QStringLiteral("elsewhere.db"));
    writeBytes(outside, Outside);
    makeDamage(damage, outside);
    // Checks that fail inside the helpers do not stop this function, so without this the test
    // would go on with an index that was never damaged.
    if (QTest::currentTestFailed())
        return;

    CardCollection collection(m_cardDir);
    collection.open();
    // Nothing but open() has run since the damage, so the repair must be complete when it returns.
    QCOMPARE(collection.count(), PlainCards + 1);
    const int row = collection.rowOfFile(QStringLiteral("仇英.obn"));
    QVERIFY(row >= 0);
    const ReceiveFacts& facts = collection.rows()[size_t(row)].facts;
    QCOMPARE(facts.from, QStringLiteral("qiu@example.org"));
    QCOMPARE(facts.messageId, QStringLiteral("<q1@example.org>"));

    const QStringList aside = asideEntries();
    QVERIFY2(!aside.isEmpty(), "nothing moved aside");
    // Eight digits and six follow the fixed part; the pattern has no end anchor, so a longer name
    // passes too.
    QVERIFY(QRegularExpression(QStringLiteral("^card\\.sqlite\\.damaged-\\d{8}-\\d{6}")).match(aside[0]).hasMatch());
    // Taking the problem also clears it, hence the empty answer to the second call below.
    const QString problem = collection.takeIndexProblem();
    QVERIFY2(problem.contains(said), qPrintable(problem));
    QVERIFY2(problem.contains(QDir::toNativeSeparators(m_dir->filePath(aside[0]))), qPrintable(problem));
    QVERIFY(collection.takeIndexProblem().isEmpty());

    // The link was renamed, not followed; what it pointed to is as it was.
    if (damage == u"link") {
        QCOMPARE(QFile::symLinkTarget(m_dir->filePath(aside[0])), outside);
        QFile file(outside);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), Outside);
    }
    // The new index holds every card, and a second open finds nothing wrong and reads no file.
    QCOMPARE(indexedFiles(m_index).size(), PlainCards + 1);
    // Opened while the first collection still holds the same index.
    CardCollection again(m_cardDir);
    again.open();
    QVERIFY(again.takeIndexProblem().isEmpty());
    QCOMPARE(again.count(), PlainCards + 1);
    QCOMPARE(again.rows()[size_t(again.rowOfFile(QStringLiteral("仇英.obn")))].facts.messageId,
             QStringLiteral("<q1@example.org>"));
    // The same list as before means the second open moved nothing more aside.
    QCOMPARE(asideEntries(), aside);
}

QTEST_GUILESS_MAIN(TestIndexDamage)
#include "tst_indexdamage.moc"
