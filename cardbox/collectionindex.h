#pragma once

#include "cardbox/collectionrow.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The collection's index: what the list and the search need of every card file, and what only a
// receive knows, in SQLite (Qt's QSQLITE driver) beside the card folder ("card/" keeps
// "card.sqlite"). The files stay the truth: a row is trusted only while its file has the size and
// time it records, and it is made again from the file when not. The receive facts are kept beside
// each card as well (card.kept/), which wins over the index's copy.
//
// Several programs may use one index at once (the window and `velmora receive --store`): SQLite's
// write-ahead log and its locking keep it whole, a writer waits for another.
//
// An index that cannot be opened or written is no failure of the collection, which works from the
// files then: the first problem is kept (problem()) for the user to be told once, and the index
// is left alone from then on.
//
// An index that is no index (a symbolic link, a folder, bytes SQLite cannot read, tables of
// another layout) is not written through: it is renamed aside with its -wal/-shm/-journal files
// ("card.sqlite.damaged-YYYYMMDD-HHMMSS") and made anew; what only a receive knows comes back from
// what the store keeps beside each card. That is said once too (problem(), while usable() holds).
class CollectionIndex {
public:
    explicit CollectionIndex(const QString& cardDir);
    ~CollectionIndex();
    CollectionIndex(const CollectionIndex&) = delete;
    CollectionIndex& operator=(const CollectionIndex&) = delete;

    // The index file of a card folder (with or without trailing separator).
    static QString PathFor(const QString& cardDir);

    bool usable() const { return !m_broken; }
    // What went wrong first, in words for the user (an index moved aside and made anew, too);
    // empty while nothing did.
    const QString& problem() const { return m_problem; }
    // Where a damaged index was moved to, empty while none was.
    const QString& movedAside() const { return m_movedAside; }

    // SQLite's own check of the whole file (a look at every page); a damaged index is moved aside
    // and made anew, empty: the caller puts every row into it again. True when it was.
    bool checkWhole();

    // Every row the index holds, with its search text and receive facts.
    std::vector<CollectionRow> loadAll();
    // The row of one file, when the index holds one.
    std::optional<CollectionRow> find(const QString& file);

    // Rows made from their files and files gone, in one transaction; with facts, the rows' receive
    // facts too (a receive stored them), else those kept stay as they are.
    void update(const std::vector<const CollectionRow*>& rows, const QStringList& removed, bool facts = false);

private:
    void fail(const QString& what, const QString& why);
    // An SQL error: damage to the file is noted for recoverIfDamaged(), anything else is a failure.
    void sqlFailed(const QString& what, const QSqlError& error);
    bool exec(const QString& statement);
    bool start();
    int userVersion();
    bool checkForeign();
    void ensureSchema();
    void checkSchema(const QStringList& statements);
    bool recoverIfDamaged();
    bool moveAside();
    void updateOnce(const std::vector<const CollectionRow*>& rows, const QStringList& removed, bool facts);

    QString m_path;
    QString m_connection;
    QSqlDatabase m_db;
    QString m_problem;
    QString m_movedAside;
    // Why the file is no index, while it waits to be moved aside.
    QString m_damage;
    bool m_broken = false;
};
