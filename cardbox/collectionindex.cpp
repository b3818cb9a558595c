#include "cardbox/collectionindex.h"

#include "cardrecord/error.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <utility>

namespace {

// The layout of the tables; an index of another layout is made again from the files (its
// receive facts kept when their table still reads).
constexpr int SchemaVersion = 2; // 2: the rows hold the cards' groups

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

const QString PutRow = QStringLiteral("INSERT OR REPLACE INTO cards (file, size, mtime, fields, keys, search) "
                                      "VALUES (?, ?, ?, ?, ?, ?)");
const QString PutFacts = QStringLiteral("INSERT OR REPLACE INTO received (file, sender, received, message_id, "
                                        "updated) VALUES (?, ?, ?, ?, ?)");
const QString DropRow = QStringLiteral("DELETE FROM cards WHERE file = ?");
const QString DropFacts = QStringLiteral("DELETE FROM received WHERE file = ?");

// What every statement of the index needs of its tables, compiled without being run.
QStringList SchemaStatements()
{
    return {RowSelect + QStringLiteral(" LIMIT 0"), PutRow, PutFacts, DropRow, DropFacts};
}

QStringList FactStatements()
{
    return {QStringLiteral("SELECT file, sender, received, message_id, updated FROM received LIMIT 0"), PutFacts,
            DropFacts};
}

// The index and the files SQLite keeps beside it; all of them go aside together, for a log left
// behind would be read into the new index.
const std::array<QString, 4> Companions{QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                        QStringLiteral("-journal")};

// SQLite's result codes (the low byte of the extended ones Qt reports).
constexpr int SqliteError = 1;
constexpr int SqliteIoError = 10;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteNotADatabase = 26;
constexpr int SqliteShortRead = SqliteIoError | (2 << 8);

// An error that says the file itself is no (whole) database, not that it is busy or out of reach.
bool isDamage(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && ((code & 0xff) == SqliteCorrupt || (code & 0xff) == SqliteNotADatabase || code == SqliteShortRead);
}

// SQLite's own words, without the driver's "Unable to execute statement" after them.
QString reasonOf(const QSqlError& error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

bool present(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Why what is at path cannot be an index file, empty when it is a plain file or nothing is there.
QString oddKindOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return {};
    const QString name = QFileInfo(path).fileName();
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("“%1”是符号链接").arg(name);
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("“%1”是文件夹").arg(name);
    return QStringLiteral("“%1”不是普通文件").arg(name);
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
    // Looked at before SQLite opens anything: a link would be followed, a folder not opened at all.
    for (const QString& suffix : Companions)
        if (m_damage.isEmpty())
            m_damage = oddKindOf(m_path + suffix);
    if (!m_damage.isEmpty())
        m_broken = true;
    else
        start();
    recoverIfDamaged();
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
    m_broken = true;
    if (m_problem.isEmpty())
        m_problem = QStringLiteral("名片索引“%1”无法%2：%3。名片夹直接从名片文件列出。")
                        .arg(QDir::toNativeSeparators(m_path), what, why.trimmed());
}

void CollectionIndex::sqlFailed(const QString& what, const QSqlError& error)
{
    if (m_damage.isEmpty() && isDamage(error)) {
        m_broken = true;
        m_damage = QStringLiteral("内容已损坏：") + reasonOf(error);
        return;
    }
    fail(what, error.text());
}

bool CollectionIndex::exec(const QString& statement)
{
    if (!usable())
        return false;
    QSqlQuery query(m_db);
    if (query.exec(statement))
        return true;
    sqlFailed(QStringLiteral("写入"), query.lastError());
    return false;
}

bool CollectionIndex::start()
{
    m_db.setDatabaseName(m_path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!m_db.open()) {
        sqlFailed(QStringLiteral("打开"), m_db.lastError());
        return false;
    }
    // Read before anything is written: a file of another program's is not changed.
    if (!checkForeign())
        return false;
    // The write-ahead log lets a reader go on while another program writes; an index is made again
    // from the files, so a commit need not wait for the disk (the log stays whole all the same).
    if (!exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return false;
    ensureSchema();
    checkSchema(SchemaStatements());
    return usable();
}

int CollectionIndex::userVersion()
{
    QSqlQuery version(m_db);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        sqlFailed(QStringLiteral("读取"), version.lastError());
        return -1;
    }
    return version.value(0).toInt();
}

bool CollectionIndex::checkForeign()
{
    QSqlQuery tables(m_db);
    if (!tables.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        sqlFailed(QStringLiteral("读取"), tables.lastError());
        return false;
    }
    bool facts = false;
    while (tables.next()) {
        const QString name = tables.value(0).toString();
        facts = facts || name == u"received";
        if (name != u"cards" && name != u"received") {
            m_broken = true;
            m_damage = QStringLiteral("含有别的程序的表“%1”").arg(name);
            return false;
        }
    }
    tables.finish();
    const int found = userVersion();
    // The receive facts are kept across a change of layout, so their table must read as ours.
    if (found == SchemaVersion)
        checkSchema(SchemaStatements());
    else if (found >= 0 && facts)
        checkSchema(FactStatements());
    return usable();
}

void CollectionIndex::checkSchema(const QStringList& statements)
{
    if (!usable())
        return;
    QSqlQuery probe(m_db);
    for (const QString& statement : statements) {
        if (probe.prepare(statement))
            continue;
        // SQLite's plain error here is a table or column that is not there, or not as ours.
        if ((probe.lastError().nativeErrorCode().toInt() & 0xff) == SqliteError) {
            m_broken = true;
            m_damage = QStringLiteral("表的结构不是名片索引的：") + reasonOf(probe.lastError());
        } else {
            sqlFailed(QStringLiteral("读取"), probe.lastError());
        }
        return;
    }
}

void CollectionIndex::ensureSchema()
{
    const int found = userVersion();
    if (found < 0 || found == SchemaVersion)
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

bool CollectionIndex::recoverIfDamaged()
{
    if (m_damage.isEmpty())
        return false;
    const QString why = std::exchange(m_damage, {});
    // Made anew once a run: an index damaged again is let be.
    if (!m_movedAside.isEmpty()) {
        fail(QStringLiteral("读取"), why);
        return false;
    }
    m_db.close();
    if (!moveAside())
        return false;
    if (m_problem.isEmpty())
        m_problem = QStringLiteral("名片索引“%1”无法使用（%2），已移到“%3”，并从名片文件重新建立。")
                        .arg(QDir::toNativeSeparators(m_path), why, QDir::toNativeSeparators(m_movedAside));
    m_broken = false;
    if (!start() && !m_damage.isEmpty())
        fail(QStringLiteral("读取"), std::exchange(m_damage, {}));
    return usable();
}

bool CollectionIndex::moveAside()
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_path + QStringLiteral(".damaged-") + stamp;
    const auto taken = [](const QString& base) {
        return std::any_of(Companions.begin(), Companions.end(),
                           [&](const QString& suffix) { return present(base + suffix); });
    };
    for (int n = 2; taken(aside); ++n)
        aside = m_path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    // rename(2) moves a link itself, never what it points to.
    for (const QString& suffix : Companions) {
        const QByteArray from = QFile::encodeName(m_path + suffix);
        if (present(m_path + suffix) &&
            ::rename(from.constData(), QFile::encodeName(aside + suffix).constData()) != 0) {
            fail(QStringLiteral("移到“%1”").arg(QDir::toNativeSeparators(aside + suffix)), SystemErrorText(errno));
            return false;
        }
    }
    m_movedAside = aside;
    return true;
}

bool CollectionIndex::checkWhole()
{
    if (!usable())
        return false;
    {
        QSqlQuery check(m_db);
        if (!check.exec(QStringLiteral("PRAGMA quick_check")))
            sqlFailed(QStringLiteral("读取"), check.lastError());
        else if (check.next() && check.value(0).toString() != u"ok") {
            m_broken = true;
            m_damage = QStringLiteral("内容已损坏：") + check.value(0).toString();
        }
    }
    return recoverIfDamaged();
}

std::vector<CollectionRow> CollectionIndex::loadAll()
{
    std::vector<CollectionRow> rows;
    if (!usable())
        return rows;
    {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (query.exec(QStringLiteral("SELECT count(*) FROM cards")) && query.next())
            rows.reserve(size_t(query.value(0).toLongLong()));
        query.finish();
        // The whole index is read at once: through a mapping of the file rather than a read per page
        // (a hundred thousand rows are some fifteen thousand pages); unmapped again after.
        exec(QStringLiteral("PRAGMA mmap_size=1073741824"));
        if (query.exec(RowSelect)) {
            while (query.next())
                rows.push_back(rowOf(query));
        }
        // A damaged page shows as the end of the rows, with the error.
        if (query.lastError().isValid())
            sqlFailed(QStringLiteral("读取"), query.lastError());
        query.finish();
        exec(QStringLiteral("PRAGMA mmap_size=0"));
    }
    // Rows of a damaged index are not trusted: the new one is filled from the files.
    if (recoverIfDamaged())
        rows.clear();
    return rows;
}

std::optional<CollectionRow> CollectionIndex::find(const QString& file)
{
    if (!usable())
        return std::nullopt;
    std::optional<CollectionRow> found;
    {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        query.prepare(RowSelect + QStringLiteral(" WHERE c.file = ?"));
        query.addBindValue(file);
        if (!query.exec())
            sqlFailed(QStringLiteral("读取"), query.lastError());
        else if (query.next())
            found = rowOf(query);
    }
    if (recoverIfDamaged())
        return std::nullopt;
    return found;
}

void CollectionIndex::update(const std::vector<const CollectionRow*>& rows, const QStringList& removed, bool facts)
{
    if (!usable() || (rows.empty() && removed.isEmpty()))
        return;
    updateOnce(rows, removed, facts);
    // Into the index made anew; the rows it lacks besides are read from their files at the next open.
    if (recoverIfDamaged())
        updateOnce(rows, removed, facts);
}

void CollectionIndex::updateOnce(const std::vector<const CollectionRow*>& rows, const QStringList& removed, bool facts)
{
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return;
    QSqlQuery put(m_db);
    QSqlQuery drop(m_db);
    QSqlQuery dropFacts(m_db);
    QSqlQuery putFacts(m_db);
    bool ok =
        putFacts.prepare(PutFacts) && put.prepare(PutRow) && drop.prepare(DropRow) && dropFacts.prepare(DropFacts);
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
        QSqlError why;
        for (const QSqlQuery* query : {&put, &putFacts, &drop, &dropFacts})
            if (!why.isValid() && query->lastError().isValid())
                why = query->lastError();
        m_db.rollback();
        sqlFailed(QStringLiteral("写入"), why);
        return;
    }
    if (!m_db.commit())
        sqlFailed(QStringLiteral("写入"), m_db.lastError());
}
