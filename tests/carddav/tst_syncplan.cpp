#include "carddav/syncplan.h"
#include "carddav/syncstate.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcardexchange.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// The planner as a decision table: each row gives the last sync's state and both listings in a
// short form and the steps (and the halt) it must plan.
//   state:  "a=h1" the file a linked to href h1 by a listing, "a=h1?" only by an upload's answer;
//           "a=h1#王" the server's content then was 王; "a=h1!k" the server's side of a conflict kept as k.
//   local:  "a" the file as the last sync left it; "a:王" its card now 王 (changed, or new).
//   remote: "h1" the ETag the last sync saw; "h1:王" changed (or new) to 王; "h1:王@u" of UID u.
//   A card "王/经理" is 王 with the title 经理: the same derived UID, another card.
//   steps:  "action[+] file href", + when the step is new to one side; "-" for no file or href.
//   halt:   "local|remote COUNT/OF", or empty.
namespace {

TmsVCard cardOf(const QString& spec)
{
    const QStringList parts = spec.split(u'/');
    TmsVCard card;
    card.Identification.FormattedName = Gbk::fromUnicode(parts[0]);
    card.TelecomInfo.Phone1.Number = Gbk::fromUnicode(QStringLiteral("138 %1").arg(qHash(parts[0]) % 10000));
    if (parts.size() > 1)
        card.BusinessInfo.Title = Gbk::fromUnicode(parts[1]);
    return card;
}

SyncState stateOf(const QStringList& rows)
{
    SyncState state;
    for (QString row : rows) {
        SyncEntry e;
        e.listed = !row.endsWith(u'?');
        if (!e.listed)
            row.chop(1);
        if (row.contains(u'!')) {
            e.conflictCopy = row.section(u'!', 1);
            row = row.section(u'!', 0, 0);
        }
        if (row.contains(u'#')) {
            e.remoteDigest = DigestOf(row.section(u'#', 1).toUtf8());
            row = row.section(u'#', 0, 0);
        }
        e.file = row.section(u'=', 0, 0);
        e.href = row.section(u'=', 1);
        e.etag = QStringLiteral("e:") + e.href;
        e.uid = QStringLiteral("u:") + e.file;
        e.digest = "d:" + e.file.toUtf8();
        state.put(e);
    }
    return state;
}

LocalListing localOf(const QStringList& rows)
{
    LocalListing local;
    for (const QString& row : rows) {
        LocalCard card;
        const QString file = row.section(u':', 0, 0);
        card.name = file;
        card.digest = "d:" + row.toUtf8();
        if (row.contains(u':')) {
            card.card = cardOf(row.section(u':', 1));
            card.uid = VCard::DerivedUid(*card.card);
            card.name = SyncCardName(*card.card);
        }
        local.insert(file, card);
    }
    return local;
}

RemoteListing remoteOf(const QStringList& rows)
{
    RemoteListing remote;
    for (const QString& row : rows) {
        RemoteCard card;
        const QString href = row.section(u':', 0, 0);
        card.etag = QStringLiteral("e:") + row;
        card.seen = true;
        if (row.contains(u':')) {
            const QString spec = row.section(u':', 1);
            card.card = cardOf(spec.section(u'@', 0, 0));
            card.vcard = spec.section(u'@', 0, 0).toUtf8();
            card.uid = spec.contains(u'@') ? spec.section(u'@', 1) : VCard::DerivedUid(card.card);
        }
        remote.emplace(href, card);
    }
    return remote;
}

QStringList wordsOf(const QList<SyncStep>& steps)
{
    QStringList words;
    for (const SyncStep& s : steps)
        words << QStringLiteral("%1%2 %3 %4")
                     .arg(SyncActionWord(s.action), s.isNew ? QStringLiteral("+") : QString(),
                          s.file.isEmpty() ? QStringLiteral("-") : s.file,
                          s.href.isEmpty() ? QStringLiteral("-") : s.href);
    words.sort();
    return words;
}

// n cards linked by the last sync: "c0=h0"..., the files "c0"... and the hrefs "h0"...
QStringList linked(int n, int from = 0)
{
    QStringList rows;
    for (int i = from; i < n; ++i)
        rows << QStringLiteral("c%1=h%1").arg(i);
    return rows;
}
QStringList files(int n, int from = 0)
{
    QStringList rows;
    for (int i = from; i < n; ++i)
        rows << QStringLiteral("c%1").arg(i);
    return rows;
}
QStringList hrefs(int n, int from = 0)
{
    QStringList rows;
    for (int i = from; i < n; ++i)
        rows << QStringLiteral("h%1").arg(i);
    return rows;
}
QStringList deletions(const QString& action, int n)
{
    QStringList rows;
    for (int i = 0; i < n; ++i)
        rows << QStringLiteral("%1+ c%2 h%2").arg(action).arg(i);
    rows.sort();
    return rows;
}

} // namespace

class TestSyncPlan : public QObject {
    Q_OBJECT
private slots:
    void plan_data();
    void plan();
    void linksManyNewCardsAtOnce();
    void stateKeepsWhetherAListingShowedACard();
    void stateSavedInStepsReadsBack();

private:
    void addFirstSyncRows();
    void addHaltRows();
    void addContentRows();
};

void TestSyncPlan::plan_data()
{
    QTest::addColumn<QStringList>("state");
    QTest::addColumn<QStringList>("local");
    QTest::addColumn<QStringList>("remote");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("halt");
    using L = QStringList;
    const QString none;

    QTest::newRow("nothing changed") << L{"a=h1"} << L{"a"} << L{"h1"} << none << L{} << none;
    QTest::newRow("both empty") << L{} << L{} << L{} << none << L{} << none;
    QTest::newRow("new here") << L{} << L{"n:王"} << L{} << none << L{"up+ n -"} << none;
    QTest::newRow("new there") << L{} << L{} << L{"h9:王"} << none << L{"down+ - h9"} << none;
    QTest::newRow("changed here") << L{"a=h1"} << L{"a:王"} << L{"h1"} << none << L{"up a h1"} << none;
    QTest::newRow("changed there") << L{"a=h1"} << L{"a"} << L{"h1:王"} << none << L{"down a h1"} << none;
    QTest::newRow("deleted here") << L{"a=h1", "b=h2", "c=h3"} << L{"b", "c"} << L{"h1", "h2", "h3"} << none
                                  << L{"delete-remote+ a h1"} << none;
    QTest::newRow("deleted there") << L{"a=h1", "b=h2", "c=h3"} << L{"a", "b", "c"} << L{"h2", "h3"} << none
                                   << L{"delete-local+ a h1"} << none;
    QTest::newRow("deleted on both") << L{"a=h1", "b=h2"} << L{"b"} << L{"h2"} << none << L{"link a h1"} << none;
    QTest::newRow("changed here, deleted there")
        << L{"a=h1", "b=h2"} << L{"a:王", "b"} << L{"h2"} << none << L{"up+ a h1"} << none;
    QTest::newRow("deleted here, changed there")
        << L{"a=h1", "b=h2"} << L{"b"} << L{"h1:王", "h2"} << none << L{"down+ a h1"} << none;
    QTest::newRow("changed on both, differently")
        << L{"a=h1"} << L{"a:王/经理"} << L{"h1:王/主任"} << none << L{"conflict a h1"} << none;
    QTest::newRow("changed on both alike") << L{"a=h1"} << L{"a:王"} << L{"h1:王"} << none << L{"link a h1"} << none;

    addFirstSyncRows();
    addHaltRows();
    addContentRows();
}

// Content decides a change on the server, and a conflict's copy waits for the user.
void TestSyncPlan::addContentRows()
{
    using L = QStringList;
    const QString none;
    QTest::newRow("new ETag, content held") << L{"a=h1#王"} << L{"a"} << L{"h1:王"} << none << L{"link a h1"} << none;
    QTest::newRow("new ETag, content held, changed here")
        << L{"a=h1#王"} << L{"a:李"} << L{"h1:王"} << none << L{"up a h1"} << none;
    QTest::newRow("new ETag and content") << L{"a=h1#王"} << L{"a"} << L{"h1:李"} << none << L{"down a h1"} << none;
    QTest::newRow("new ETag and content, changed here")
        << L{"a=h1#王"} << L{"a:王/经理"} << L{"h1:王/主任"} << none << L{"conflict a h1"} << none;
    QTest::newRow("conflict held") << L{"a=h1!k"} << L{"a:王", "k:王/主任"} << L{"h1"} << none << L{} << none;
    QTest::newRow("conflict held, server changed again")
        << L{"a=h1!k"} << L{"a:王", "k:王/主任"} << L{"h1:李"} << none << L{} << none;
    QTest::newRow("copy deleted: the own card goes up")
        << L{"a=h1!k"} << L{"a"} << L{"h1"} << none << L{"up a h1"} << none;
    QTest::newRow("copy deleted, server changed since")
        << L{"a=h1!k"} << L{"a:王"} << L{"h1:李"} << none << L{"conflict a h1"} << none;
    QTest::newRow("own card deleted: the copy takes its place")
        << L{"a=h1!k"} << L{"k:王/主任"} << L{"h1"} << none << L{"up k h1"} << none;
    QTest::newRow("both deleted") << L{"a=h1!k", "b=h2", "c=h3"} << L{"b", "c"} << L{"h1", "h2", "h3"} << none
                                  << L{"delete-remote+ a h1"} << none;
}

// First sync, or one cut off after the upload or the download, and uploads no listing showed.
void TestSyncPlan::addFirstSyncRows()
{
    using L = QStringList;
    const QString none;
    QTest::newRow("first sync, the same cards on both")
        << L{} << L{"n:王", "m:李"} << L{"h1:王", "h2:李"} << none << L{"link m h2", "link n h1"} << none;
    QTest::newRow("first sync, same content under another UID")
        << L{} << L{"n:王"} << L{"h1:王@ext-1"} << none << L{"link n h1"} << none;
    QTest::newRow("first sync, same UID, another card")
        << L{} << L{"n:王/经理"} << L{"h1:王/主任"} << none << L{"conflict n h1"} << none;
    QTest::newRow("first sync, only here")
        << L{} << L{"n:王", "m:李"} << L{} << none << L{"up+ m -", "up+ n -"} << none;
    QTest::newRow("first sync, only there")
        << L{} << L{} << L{"h1:王", "h2:李"} << none << L{"down+ - h1", "down+ - h2"} << none;
    QTest::newRow("one person twice here, once there")
        << L{} << L{"n:王", "o:王"} << L{"h1:王"} << none << L{"link n h1", "up+ o -"} << none;

    // A card the server answered a PUT for but no listing ever showed goes up again.
    QTest::newRow("upload not listed") << L{"a=h1?", "b=h2", "c=h3"} << L{"a", "b", "c"} << L{"h2", "h3"} << none
                                       << L{"up+ a h1"} << none;
    QTest::newRow("every upload not listed")
        << L{"a=h1?", "b=h2?"} << L{"a", "b"} << L{} << none << L{"up+ a h1", "up+ b h2"} << none;
}

// Too many deletions at once: none is done unless asked.
void TestSyncPlan::addHaltRows()
{
    using L = QStringList;
    const QString none;
    QTest::newRow("server emptied") << L{"a=h1", "b=h2"} << L{"a", "b"} << L{} << none << L{} << "local 2/2";
    QTest::newRow("server emptied, a new card here still planned")
        << L{"a=h1"} << L{"a", "n:王"} << L{} << none << L{"up+ n -"} << "local 1/1";
    QTest::newRow("card/ emptied") << L{"a=h1", "b=h2"} << L{} << L{"h1", "h2"} << none << L{} << "remote 2/2";
    QTest::newRow("six of ten gone there") << linked(10) << files(10) << hrefs(10, 6) << none << L{} << "local 6/10";
    QTest::newRow("six of ten gone here") << linked(10) << files(10, 6) << hrefs(10) << none << L{} << "remote 6/10";
    QTest::newRow("five of ten gone there: not more than half")
        << linked(10) << files(10) << hrefs(10, 5) << none << deletions("delete-local", 5) << none;
    QTest::newRow("four of seven gone there: fewer than five")
        << linked(7) << files(7) << hrefs(7, 4) << none << deletions("delete-local", 4) << none;
    QTest::newRow("server emptied, deletions accepted")
        << L{"a=h1", "b=h2"} << L{"a", "b"} << L{} << "accept" << L{"delete-local+ a h1", "delete-local+ b h2"} << none;
    QTest::newRow("server emptied, uploaded again")
        << L{"a=h1", "b=h2"} << L{"a", "b"} << L{} << "reupload" << L{"up+ a h1", "up+ b h2"} << none;
    QTest::newRow("card/ emptied, upload asked: still held")
        << L{"a=h1", "b=h2"} << L{} << L{"h1", "h2"} << "reupload" << L{} << "remote 2/2";
    QTest::newRow("card/ emptied, deletions accepted") << L{"a=h1", "b=h2"} << L{} << L{"h1", "h2"} << "accept"
                                                       << L{"delete-remote+ a h1", "delete-remote+ b h2"} << none;
}

void TestSyncPlan::plan()
{
    QFETCH(QStringList, state);
    QFETCH(QStringList, local);
    QFETCH(QStringList, remote);
    QFETCH(QString, options);
    QFETCH(QStringList, steps);
    QFETCH(QString, halt);
    SyncPlanOptions o;
    o.acceptDeletions = options == QLatin1String("accept");
    o.reupload = options == QLatin1String("reupload");
    const SyncPlan plan = PlanSync(stateOf(state), localOf(local), remoteOf(remote), o);
    QCOMPARE(wordsOf(plan.steps), steps);
    const QString planned =
        plan.halt ? QStringLiteral("%1 %2/%3")
                        .arg(plan.halt->side == SyncHalt::Local ? QStringLiteral("local") : QStringLiteral("remote"))
                        .arg(plan.halt->count)
                        .arg(plan.halt->of)
                  : QString();
    QCOMPARE(planned, halt);
}

// Thousands of cards new on both sides (a first sync against a full address book) are linked in
// about the time it takes to write each once, not each against each.
void TestSyncPlan::linksManyNewCardsAtOnce()
{
    constexpr int n = 3000;
    QStringList local, remote, expected;
    for (int i = 0; i < n; ++i) {
        local << QStringLiteral("n%1:名%1").arg(i);
        remote << QStringLiteral("h%1:名%2@x%1").arg(n - 1 - i).arg(i); // another UID, in another order
        expected << QStringLiteral("link n%1 h%2").arg(i).arg(n - 1 - i);
    }
    expected.sort();
    QElapsedTimer timer;
    timer.start();
    const SyncPlan plan = PlanSync(SyncState(), localOf(local), remoteOf(remote));
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(wordsOf(plan.steps), expected);
}

void TestSyncPlan::stateKeepsWhetherAListingShowedACard()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A state written before the flag was kept: its cards came from listings.
    const QString old = dir.filePath(QStringLiteral("old.json"));
    QFile file(old);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QJsonObject card{{"href", "/b/a.vcf"}, {"etag", "\"1\""}, {"uid", "u"}, {"file", "a.obn"}, {"digest", "d"}};
    file.write(QJsonDocument(QJsonObject{{"syncToken", "t"}, {"cards", QJsonArray{card}}}).toJson());
    file.close();
    SyncState state = SyncState::load(old);
    QVERIFY(state.entries().value(QStringLiteral("/b/a.vcf")).listed);

    SyncEntry uploaded;
    uploaded.href = QStringLiteral("/b/n.vcf");
    uploaded.file = QStringLiteral("n.obn");
    uploaded.listed = false;
    state.put(uploaded);
    state.save();
    state = SyncState::load(old);
    QVERIFY(!state.entries().value(QStringLiteral("/b/n.vcf")).listed);
    QVERIFY(state.entries().value(QStringLiteral("/b/a.vcf")).listed);
    state.setListed(QStringLiteral("/b/n.vcf"));
    QVERIFY(state.entries().value(QStringLiteral("/b/n.vcf")).listed);

    // Whatever a token or a file name holds comes back as it was written.
    uploaded.file = QStringLiteral("引号\"与\\斜杠\n.obn");
    uploaded.mtimeNs = 1798900000123456789;
    uploaded.size = 321;
    state.put(uploaded);
    state.setSyncToken(QStringLiteral("http://x/\"token\"\\1"));
    state.save();
    const SyncState again = SyncState::load(old);
    QCOMPARE(again.syncToken(), QStringLiteral("http://x/\"token\"\\1"));
    QCOMPARE(again.entries().size(), 2);
    const SyncEntry back = again.entries().value(QStringLiteral("/b/n.vcf"));
    QCOMPARE(back.file, uploaded.file);
    QCOMPARE(back.mtimeNs, uploaded.mtimeNs);
    QCOMPARE(back.size, uploaded.size);
}

namespace {

SyncEntry entryNo(int i, const QString& etag = QStringLiteral("\"1\""))
{
    SyncEntry e;
    e.href = QStringLiteral("/b/%1.vcf").arg(i);
    e.etag = etag;
    e.uid = QStringLiteral("u%1").arg(i);
    e.file = QStringLiteral("%1.obn").arg(i);
    e.digest = "d";
    return e;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A save during a sync writes the changes beside the whole; a later load sees both, a whole written
// since passes over changes left from before it, and a state with nothing new is not written again.
void TestSyncPlan::stateSavedInStepsReadsBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s.json"));
    const QString recent = dir.filePath(QStringLiteral("s.recent.json"));
    SyncState state = SyncState::load(path);
    for (int i = 0; i < 1000; ++i)
        state.put(entryNo(i));
    state.setSyncToken(QStringLiteral("t1"));
    state.save(true);
    const QByteArray whole = bytesOf(path);

    state.put(entryNo(5, QStringLiteral("\"2\"")));
    state.put(entryNo(1000));
    state.drop(QStringLiteral("/b/7.vcf"));
    state.setSyncToken(QStringLiteral("t2"));
    state.save(false);
    QCOMPARE(bytesOf(path), whole); // the whole is not written for three changes
    const QByteArray changes = bytesOf(recent);
    QVERIFY(!changes.isEmpty());
    SyncState read = SyncState::load(path);
    QCOMPARE(read.entries().size(), 1000);
    QCOMPARE(read.entries().value(QStringLiteral("/b/5.vcf")).etag, QStringLiteral("\"2\""));
    QVERIFY(read.entries().contains(QStringLiteral("/b/1000.vcf")));
    QVERIFY(!read.entries().contains(QStringLiteral("/b/7.vcf")));
    QCOMPARE(read.syncToken(), QStringLiteral("t2"));

    // The whole written again; the changes of before it, left behind by a stopped run, count no more.
    state.put(entryNo(7));
    state.put(entryNo(5, QStringLiteral("\"3\"")));
    state.save(true);
    QVERIFY(!QFile::exists(recent));
    QFile left(recent);
    QVERIFY(left.open(QIODevice::WriteOnly) && left.write(changes) == changes.size());
    left.close();
    read = SyncState::load(path);
    QCOMPARE(read.entries().size(), 1001);
    QCOMPARE(read.entries().value(QStringLiteral("/b/5.vcf")).etag, QStringLiteral("\"3\""));
    QVERIFY(read.entries().contains(QStringLiteral("/b/7.vcf")));
    QVERIFY(QFile::remove(recent));

    // Many changes at once go into the whole.
    for (int i = 0; i < 300; ++i)
        state.put(entryNo(i, QStringLiteral("\"4\"")));
    state.save(false);
    QVERIFY(!QFile::exists(recent));
    QCOMPARE(SyncState::load(path).entries().value(QStringLiteral("/b/299.vcf")).etag, QStringLiteral("\"4\""));

    // Loaded and saved with nothing changed: the file stays as it was.
    QFile file(path);
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-3);
    QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    file.close();
    read = SyncState::load(path);
    read.setListed(QStringLiteral("/b/1.vcf"));
    read.save(true);
    QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), longAgo.toSecsSinceEpoch());
}

QTEST_MAIN(TestSyncPlan)
#include "tst_syncplan.moc"
