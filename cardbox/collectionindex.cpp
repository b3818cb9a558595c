#include "cardbox/collectionindex.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The layout of the tables; an index of another layout is made again from the files (its
// receive facts kept when their table still reads).
constexpr int SchemaVersion = 1;

// The shown fields in one column and the two sort keys in another: an open reads a hundred
// thousand rows, and every column of every row is a value to convert.
const QString RowColumns = QStringLiteral("c.file, c.size, c.mtime, c.fields, c.keys, c.search, r.sender, r.received, "
                                          "r.message_id, r.updated");
const QString RowSelect =
    QStringLiteral("SELECT ") + RowColumns + QStringLiteral(" FROM cards c LEFT JOIN received r ON r.file = c.file");

CollectionRow rowOf(const QSqlQuery& query)
{
    CollectionRow row;
    row.file = query.value(0).toString();
    row.size = query.value(1).toLongLong();
    row.mtimeNs = query.value(2).toLongLong();
    row.fields = query.value(3).toString();
    row.keys = query.value(4).toByteArray();
    row.searchText = query.value(5).toByteArray();
    if (!query.isNull(6) || !query.isNull(7)) {
        row.facts.from = query.value(6).toString();
        if (!query.isNull(7))
            row.facts.received = QDateTime::fromMSecsSinceEpoch(query.value(7).toLongLong(), Qt::UTC);
        row.facts.messageId = query.value(8).toString();
        row.facts.updated = query.value(9).toBool();
    }
    return row;
}

} // namespace

QString CollectionIndex::PathFor(const QString& cardDir)
{
    return QDir::cleanPath(cardDir) + QStringLiteral(".sqlite");
}

CollectionIndex::CollectionIndex(const QString& cardDir) : m_path(PathFor(cardDir))
{
    static QAtomicInteger<quint64> counter;
    m_connection = QStringLiteral("velmora-collection-%1").arg(counter.fetchAndAddRelaxed(1));
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        fail(QStringLiteral("打开"), QStringLiteral("缺少 Qt 的 SQLite 驱动（QSQLITE，Debian 的 libqt6sql6-sqlite）"));
        return;
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(m_path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!m_db.open()) {
        fail(QStringLiteral("打开"), m_db.lastError().text());
        return;
    }
    // The write-ahead log lets a reader go on while another program writes; an index is made again
    // from the files, so a commit need not wait for the disk (the log stays whole all the same).
    if (!exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return;
    ensureSchema();
}

CollectionIndex::~CollectionIndex()
{
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
}

void CollectionIndex::fail(const QString& what, const QString& why)
{
    if (m_problem.isEmpty())
        m_problem = QStringLiteral("名片索引“%1”无法%2：%3。名片夹直接从名片文件列出。")
                        .arg(QDir::toNativeSeparators(m_path), what, why.trimmed());
}

bool CollectionIndex::exec(const QString& statement)
{
    if (!usable())
        return false;
    QSqlQuery query(m_db);
    if (query.exec(statement))
        return true;
    fail(QStringLiteral("写入"), query.lastError().text());
    return false;
}

void CollectionIndex::ensureSchema()
{
    QSqlQuery version(m_db);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        fail(QStringLiteral("读取"), version.lastError().text());
        return;
    }
    const int found = version.value(0).toInt();
    version.finish();
    if (found == SchemaVersion)
        return;
    // The receive facts are kept across a change of layout; the card rows are made again.
    exec(QStringLiteral("BEGIN IMMEDIATE")) && exec(QStringLiteral("DROP TABLE IF EXISTS cards")) &&
        exec(QStringLiteral("CREATE TABLE cards (file TEXT PRIMARY KEY, size INTEGER NOT NULL, mtime INTEGER NOT "
                            "NULL, fields TEXT, keys BLOB, search BLOB) WITHOUT ROWID")) &&
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS received (file TEXT PRIMARY KEY, sender TEXT, received "
                            "INTEGER, message_id TEXT, updated INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID")) &&
        exec(QStringLiteral("PRAGMA user_version=%1").arg(SchemaVersion)) && exec(QStringLiteral("COMMIT"));
    if (!usable())
        m_db.rollback();
}

std::vector<CollectionRow> CollectionIndex::loadAll()
{
    std::vector<CollectionRow> rows;
    if (!usable())
        return rows;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("SELECT count(*) FROM cards")) && query.next())
        rows.reserve(size_t(query.value(0).toLongLong()));
    query.finish();
    // The whole index is read at once: through a mapping of the file rather than a read per page
    // (a hundred thousand rows are some fifteen thousand pages); unmapped again after.
    exec(QStringLiteral("PRAGMA mmap_size=1073741824"));
    if (!query.exec(RowSelect)) {
        fail(QStringLiteral("读取"), query.lastError().text());
        return rows;
    }
    while (query.next())
        rows.push_back(rowOf(query));
    query.finish();
    exec(QStringLiteral("PRAGMA mmap_size=0"));
    return rows;
}

std::optional<CollectionRow> CollectionIndex::find(const QString& file)
{
    if (!usable())
        return std::nullopt;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(RowSelect + QStringLiteral(" WHERE c.file = ?"));
    query.addBindValue(file);
    if (!query.exec()) {
        fail(QStringLiteral("读取"), query.lastError().text());
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    return rowOf(query);
}

void CollectionIndex::update(const std::vector<const CollectionRow*>& rows, const QStringList& removed, bool facts)
{
    if (!usable() || (rows.empty() && removed.isEmpty()))
        return;
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return;
    QSqlQuery put(m_db);
    QSqlQuery drop(m_db);
    QSqlQuery dropFacts(m_db);
    QSqlQuery putFacts(m_db);
    bool ok = putFacts.prepare(QStringLiteral("INSERT OR REPLACE INTO received (file, sender, received, "
                                              "message_id, updated) VALUES (?, ?, ?, ?, ?)")) &&
              put.prepare(QStringLiteral("INSERT OR REPLACE INTO cards (file, size, mtime, fields, keys, search) "
                                         "VALUES (?, ?, ?, ?, ?, ?)")) &&
              drop.prepare(QStringLiteral("DELETE FROM cards WHERE file = ?")) &&
              dropFacts.prepare(QStringLiteral("DELETE FROM received WHERE file = ?"));
    for (const CollectionRow* row : rows) {
        if (!ok)
            break;
        put.bindValue(0, row->file);
        put.bindValue(1, row->size);
        put.bindValue(2, row->mtimeNs);
        put.bindValue(3, row->fields);
        put.bindValue(4, row->keys);
        put.bindValue(5, row->searchText);
        ok = put.exec();
        if (ok && facts) {
            putFacts.bindValue(0, row->file);
            putFacts.bindValue(1, row->facts.from);
            putFacts.bindValue(2, row->facts.received.isValid() ? QVariant(row->facts.received.toMSecsSinceEpoch())
                                                                : QVariant());
            putFacts.bindValue(3, row->facts.messageId);
            putFacts.bindValue(4, row->facts.updated ? 1 : 0);
            ok = putFacts.exec();
        }
    }
    // A file removed takes what a receive knew of it along: a card of that name later is another.
    for (const QString& file : removed) {
        if (!ok)
            break;
        drop.bindValue(0, file);
        dropFacts.bindValue(0, file);
        ok = drop.exec() && dropFacts.exec();
    }
    if (!ok) {
        QString why;
        for (const QSqlQuery* query : {&put, &putFacts, &drop, &dropFacts})
            if (why.isEmpty() && query->lastError().isValid())
                why = query->lastError().text();
        fail(QStringLiteral("写入"), why);
        m_db.rollback();
        return;
    }
    if (!m_db.commit())
        fail(QStringLiteral("写入"), m_db.lastError().text());
}
