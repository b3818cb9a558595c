/*
 * Checks a folder of card files against what a collection, its store and its SQLite index say
 * about it. A test writes cards straight to disk or sends them through the collection, opens or
 * refreshes a CardCollection, and then compares three views: the rows in memory, the files, and
 * the index read over a separate connection. Rows are addressed by position in rows(), so after a
 * change the tests look them up again by file name. The folder and its path are shared state that
 * is set anew before each test, and everything else is local to the test that uses it.
 */
#include "cardbox/collection.h"
#include "cardbox/collectionindex.h"
#include "cardbox/collectionmodel.h"
#include "cardbox/duplicates.h"
#include "cardbox/pinyin.h"
#include "cardbox/searchtext.h"
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcardexchange.h"
#include "exchange/receivedcards.h"
#include "tests/support/gbktext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>

// The collection against real card files in a private folder and its real SQLite index.
class TestCollection : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this slot before each test function and again before each data row, so even two
    // rows of one table do not see each other's files.
    void init();
    void readings_data();
    void readings();
    void search_data();
    void search();
    void orderByReadings();
    void staleIndex_data();
    void staleIndex();
    void namesakesAndUpdates();
    void manyCardsPutAtOnce();
    void anotherProgramsReceive();
    void unreadableFiles();
    void indexThatCannotBeWritten();
    void importAndExport();
    void model();
    void fieldColumns();
    void removeWithoutDataHome();
    void wholeContactGroupsAndUndo();
    void duplicatesMergedAndUndone();
    void searchTextAtScale();

private:
    // Returns the full path of the written file. The defaults leave company, mobile and e-mail
    // empty, so two cards made with names alone have no number or address in common.
    QString writeCard(const QString& file, const char* family, const char* given, const char* company = "",
                      const QByteArray& mobile = {}, const QByteArray& email = {});
    QStringList indexedFiles() const;
    // Gives the names in sorted order, whatever order the rows come in, so an expected list has to
    // be sorted the same way before it is compared.
    QStringList names(CardCollection& collection, const std::vector<int>& rows) const;

    // Owns the folder on disk: QTemporaryDir deletes it with its contents when the object goes,
    // which happens when init() assigns the next one or the test object ends.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Ends in a slash, so a file name is appended to it directly. Without the slash, "a.obn" would
    // become "carda.obn" beside the folder.
    QString m_cardDir;
};

namespace {

// The text parameters go through gbk(), while mobile and email are stored as the bytes given.
TmsVCard personCard(const char* family, const char* given, const char* company, const QByteArray& mobile,
                    const QByteArray& email)
{
    TmsVCard card;
    card.Identification.Name.FamilyName = gbk(family);
    card.Identification.Name.GivenName = gbk(given);
    // Family and given name are joined with nothing between them, which suits hanzi. A Latin name
    // has to bring its own blank: "John" and " Smith" give "John Smith".
    card.Identification.FormattedName = gbk(family) + gbk(given);
    card.BusinessInfo.Company.Name = gbk(company);
    card.TelecomInfo.Phone1.Number = mobile;
    card.TelecomInfo.Email1.Address = email;
    return card;
}

// Sets access and modification time to a whole second with no nanoseconds, so that a test decides
// what time the file shows. The QVERIFY leaves this helper alone: on failure the test is marked
// failed, but the caller runs on.
void setFileTime(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

} // namespace

void TestCollection::init()
{
    // Inside the test's data home, so that a removal finds the trash there on the same disk.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME", QDir::tempPath());
    // QTemporaryDir creates just the last folder of its template, so the folder above it has to
    // exist first.
    QVERIFY(QDir().mkpath(dataHome));
    m_dir = std::make_unique<QTemporaryDir>(dataHome + QStringLiteral("/collection-XXXXXX"));
    QVERIFY(m_dir->isValid());
    m_cardDir = m_dir->filePath(QStringLiteral("card")) + u'/';
    QVERIFY(QDir().mkpath(m_cardDir));
}

QString TestCollection::writeCard(const QString& file, const char* family, const char* given, const char* company,
                                  const QByteArray& mobile, const QByteArray& email)
{
    const QString path = m_cardDir + file;
    // Writes past the collection and its index, so a collection learns of the card at its next
    // open() or refresh().
    SaveCardFile(personCard(family, given, company, mobile, email), path);
    return path;
}

QStringList TestCollection::indexedFiles() const
{
    // The inner block ends the query and the database handle before removeDatabase() is called. Qt
    // warns that the connection is still in use if either is alive at that point.
    QStringList files;
    {
        // A named connection leaves Qt's default connection alone. The name is free again on
        // return, so the method can be called several times in one test.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
        db.setDatabaseName(CollectionIndex::PathFor(m_cardDir));
        // An index that cannot be opened or has no such table yields an empty list, which then
        // fails the caller's comparison.
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT file FROM cards ORDER BY file"), db);
            while (query.next())
                files << query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    return files;
}

QStringList TestCollection::names(CardCollection& collection, const std::vector<int>& rows) const
{
    QStringList result;
    // The rows must be valid positions in collection.rows(), as they are used as subscripts
    // unchecked.
    for (const int row : rows)
        result << collection.rows()[size_t(row)].name();
    std::sort(result.begin(), result.end());
    return result;
}

// Family names in their surname reading (单 shan, 曾 zeng, 区 ou, 仇 qiu, 解 xie), the same
// characters elsewhere in their usual one, two-character family names, Latin names.
void TestCollection::readings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("reading");
    QTest::addColumn<QString>("initials");
    QTest::newRow("单田芳") << QStringLiteral("单田芳") << QStringLiteral("单") << "shan tian fang"
                            << "stf";
    QTest::newRow("曾国藩") << QStringLiteral("曾国藩") << QStringLiteral("曾") << "zeng guo fan"
                            << "zgf";
    // With an empty family field the surname has to be recognised from the name itself: 区 at its
    // start still reads ou.
    QTest::newRow("区 without family field") << QStringLiteral("区志强") << QString() << "ou zhi qiang"
                                             << "ozq";
    QTest::newRow("仇英") << QStringLiteral("仇英") << QStringLiteral("仇") << "qiu ying"
                          << "qy";
    QTest::newRow("解缙") << QStringLiteral("解缙") << QStringLiteral("解") << "xie jin"
                          << "xj";
    QTest::newRow("单 as given name") << QStringLiteral("王单") << QStringLiteral("王") << "wang dan"
                                      << "wd";
    QTest::newRow("欧阳修") << QStringLiteral("欧阳修") << QStringLiteral("欧阳") << "ou yang xiu"
                            << "oyx";
    QTest::newRow("张伟") << QStringLiteral("张伟") << QStringLiteral("张") << "zhang wei"
                          << "zw";
    // Latin words are expected in lower case and count as syllables do: "john smith" gives "js".
    QTest::newRow("Latin") << QStringLiteral("John Smith") << QString() << "john smith"
                           << "js";
}

void TestCollection::readings()
{
    QFETCH(QString, name);
    QFETCH(QString, family);
    QFETCH(QString, reading);
    QFETCH(QString, initials);
    // The initials are taken from the expected reading and not from the name: "ou yang xiu" gives
    // "oyx", three letters for a family name of two characters and a given name of one.
    QCOMPARE(Pinyin::OfName(name, family), reading);
    QCOMPARE(Pinyin::Initials(reading), initials);
}

// What a search finds among four cards: any part of a shown field, the readings with and without
// blanks, initials, regardless of case and width; never a reading the name does not have.
void TestCollection::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    const QStringList shan{QStringLiteral("单田芳")};
    const QStringList zeng{QStringLiteral("曾国藩")};
    const QStringList zhang{QStringLiteral("张伟")};
    QTest::newRow("full reading") << "shantianfang" << shan;
    QTest::newRow("reading with blanks") << "shan tian" << shan;
    QTest::newRow("initials") << "stf" << shan;
    QTest::newRow("usual reading of a family name") << "dantianfang" << QStringList();
    QTest::newRow("upper case") << "ZENGGUOFAN" << zeng;
    QTest::newRow("ceng is not zeng") << "cengguofan" << QStringList();
    // Full-width letters are folded to plain ones before matching, so this is the same search as
    // "zw".
    QTest::newRow("full-width initials") << QStringLiteral("ｚｗ") << zhang;
    QTest::newRow("hanzi part") << QStringLiteral("国藩") << zeng;
    // Found inside 139-0012-8888 as it is written. The other number, 13700001111, has 0011 but no
    // 0012, so one card is expected.
    QTest::newRow("phone digits") << "0012" << zhang;
    QTest::newRow("e-mail part") << "TIANFANG@" << shan;
    QTest::newRow("company hanzi") << QStringLiteral("科技") << zeng;
    QTest::newRow("company reading") << "huaxinkeji" << zeng;
    QTest::newRow("company initials") << "hxkj" << zeng;
    // "fang" ends the reading of 单田芳 and "zeng" begins that of 曾国藩. A match would have to run from
    // one text on into the next.
    QTest::newRow("across two fields") << "fangzeng" << QStringList();
    // A text of nothing but blanks does not filter. No name here holds two blanks in a row, so
    // taking the text literally would lose all four cards.
    QTest::newRow("blank") << "  "
                           << (QStringList{QStringLiteral("John Smith"), QStringLiteral("张伟"),
                                           QStringLiteral("曾国藩"), QStringLiteral("单田芳")});
}

void TestCollection::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    writeCard(QStringLiteral("a.obn"), "单", "田芳", "", "13700001111", "tianfang@example.org");
    writeCard(QStringLiteral("b.obn"), "曾", "国藩", "华信科技");
    writeCard(QStringLiteral("c.obn"), "张", "伟", "", "139-0012-8888");
    writeCard(QStringLiteral("d.obn"), "John", " Smith");
    CardCollection collection(m_cardDir);
    collection.open();
    // names() returns its list sorted, so the expected list is put in the same order.
    std::sort(found.begin(), found.end());
    // The first search of this collection, with no shorter text before it whose result could be
    // narrowed.
    QCOMPARE(names(collection, collection.search(text)), found);
    // Typed one character at a time, the narrowing from the shorter texts finds the same.
    for (qsizetype n = 1; n <= text.size(); ++n)
        collection.search(text.left(n));
    QCOMPARE(names(collection, collection.search(text)), found);
}

// By name the reading with the family name's own decides: 单 under S, 曾 under Z.
void TestCollection::orderByReadings()
{
    // The files are numbered so that file order gives neither expected result: by name they come
    // out as 5, 4, 3, 2, 1 and by company as 4, 3, 2, 5, 1.
    writeCard(QStringLiteral("1.obn"), "曾", "国藩", "中国银行");
    writeCard(QStringLiteral("2.obn"), "单", "田芳", "北京曲艺团");
    writeCard(QStringLiteral("3.obn"), "丁", "一", "安利");
    writeCard(QStringLiteral("4.obn"), "蔡", "明", "");
    writeCard(QStringLiteral("5.obn"), "安", "娜", "重庆火锅");
    CardCollection collection(m_cardDir);
    collection.open();
    QStringList byName;
    for (const int row : collection.sorted(CollectionSort::Name))
        byName << collection.rows()[size_t(row)].name();
    // The readings are an, cai, ding, shan, zeng. With the usual dan and ceng for the last two,
    // the order would be 安娜, 蔡明, 曾国藩, 单田芳, 丁一.
    QCOMPARE(byName, (QStringList{QStringLiteral("安娜"), QStringLiteral("蔡明"), QStringLiteral("丁一"),
                                  QStringLiteral("单田芳"), QStringLiteral("曾国藩")}));
    // 重庆 decides whether words are read as words: with 重 as zhong, 重庆火锅 ("zhong qing") would come
    // after 中国银行 ("zhong guo").
    QStringList byCompany;
    for (const int row : collection.sorted(CollectionSort::Company))
        byCompany << collection.rows()[size_t(row)].company();
    // No company first, then by reading: an, bei, chong (重庆 as a word), zhong.
    QCOMPARE(byCompany, (QStringList{QString(), QStringLiteral("安利"), QStringLiteral("北京曲艺团"),
                                     QStringLiteral("重庆火锅"), QStringLiteral("中国银行")}));
}

// The index is put right whenever the folder changed behind its back, and says only what the
// files say.
void TestCollection::staleIndex_data()
{
    // The text picks the branch in staleIndex(). Anything other than "add", "change" or "remove"
    // ends in the branch that deletes the index.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("names");
    const QString wang = QStringLiteral("王芳");
    const QString li = QStringLiteral("李娜");
    QTest::newRow("file added") << "add" << QStringList{wang, li, QStringLiteral("赵敏")};
    QTest::newRow("file changed, same size") << "change" << QStringList{wang, QStringLiteral("李静")};
    QTest::newRow("file removed") << "remove" << QStringList{wang};
    QTest::newRow("index deleted") << "delete index" << QStringList{wang, li};
}

void TestCollection::staleIndex()
{
    QFETCH(QString, change);
    // This local list hides the method of the same name, which is why the method is called as
    // this->names() below.
    QFETCH(QStringList, names);
    writeCard(QStringLiteral("wang.obn"), "王", "芳");
    const QString li = writeCard(QStringLiteral("li.obn"), "李", "娜");
    // A fixed time for the first version, so that the changed version can be given one that surely
    // differs, 100 seconds later.
    setFileTime(li, 1700000000);
    {
        // This collection fills the index and is gone before the folder changes, as after an
        // earlier run of the program.
        CardCollection first(m_cardDir);
        first.open();
        QCOMPARE(first.count(), 2);
    }
    QCOMPARE(indexedFiles(), (QStringList{QStringLiteral("li.obn"), QStringLiteral("wang.obn")}));

    CardCollection open(m_cardDir); // a window that stays open meanwhile
    open.open();
    if (change == u"add") {
        writeCard(QStringLiteral("zhao.obn"), "赵", "敏");
    } else if (change == u"change") {
        writeCard(QStringLiteral("li.obn"), "李", "静"); // 娜 and 静 take two bytes each in GBK
        setFileTime(li, 1700000100);
    } else if (change == u"remove") {
        QVERIFY(QFile::remove(li));
    } else {
        // SQLite can keep a write-ahead log and its shared memory in files beside the database, so
        // the index is fully gone once all three are. The results are not checked because the two
        // side files need not exist.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(CollectionIndex::PathFor(m_cardDir) + suffix);
    }
    // refresh() tells whether the cards changed. Adding, changing or removing a file gives true; a
    // lost index gives false, as the card files are still what the rows say.
    QCOMPARE(open.refresh(), change != u"delete index");
    std::sort(names.begin(), names.end());
    // Holds each row number from 0 to count - 1, so names() covers the whole collection.
    std::vector<int> all(size_t(open.count()));
    std::iota(all.begin(), all.end(), 0);
    QCOMPARE(this->names(open, all), names);

    CardCollection reopened(m_cardDir);
    reopened.open();
    // If the reopened collection has another number of rows, an empty list is passed. The
    // comparison then fails cleanly instead of a subscript running past the end.
    QCOMPARE(this->names(reopened, all.size() == size_t(reopened.count()) ? all : std::vector<int>()), names);
    // The names are lower-case ASCII, so the folder listing and the ORDER BY of the index agree on
    // their order.
    QStringList files = QDir(m_cardDir).entryList({QStringLiteral("*.obn")}, QDir::Files, QDir::Name);
    QCOMPARE(indexedFiles(), files);
    // Catching up with the folder, even rebuilding a deleted index, is ordinary work and leaves no
    // problem to report.
    QVERIFY(reopened.takeIndexProblem().isEmpty());
}

// A received message's cards into the collection, as the collector stores them.
QList<CardList::CardOutcome> storeReceived(CardCollection& collection, const RetrievedMessage& message)
{
    // The first value of each entry is its position, taken from the list's size before the entry
    // is added: 0, 1, 2 and so on.
    QList<CardList::CardOutcome> outcomes;
    for (const CardStore::Outcome& outcome : collection.storeIncoming(ReceivedCards::IncomingOf(message)))
        outcomes.append({int(outcomes.size()), outcome.stored, outcome.failure});
    return outcomes;
}

// Cards stored from received messages: what the receive knew stays in the index, namesakes are
// counted, a newer card of the same person says it replaced the older one.
void TestCollection::namesakesAndUpdates()
{
    // Builds a message that carries one card. The sender is given as raw header bytes, so a name
    // in hanzi has to be passed in GBK.
    const auto message = [](const TmsVCard& card, const QByteArray& from, const QByteArray& date,
                            const QByteArray& id) {
        RetrievedMessage m;
        m.subject = card.Identification.FormattedName;
        m.from = from;
        m.date = date;
        m.messageId = id;
        // The card travels as vCard text, so storing it includes writing it out and reading it
        // back.
        m.vcards = {VCard::Write(card)};
        return m;
    };
    CardCollection collection(m_cardDir);
    collection.open();
    // first and other share the name but neither phone nor e-mail, which makes them two people.
    // newer copies first with a title added, so its phone and e-mail say it is the same person.
    const TmsVCard first = personCard("张", "伟", "甲公司", "13800000001", "zw1@a.org");
    const TmsVCard other = personCard("张", "伟", "乙公司", "13800000002", "zw2@b.org");
    TmsVCard newer = first;
    newer.BusinessInfo.Title = gbk("经理");
    // The second 张伟 is stored before the newer card arrives, so the update has two namesakes to
    // choose from. The first card gets 张伟.obn, the second 张伟 (2).obn, and the update has to land
    // in 张伟.obn.
    storeReceived(collection, message(first, "zw1@a.org", "1 Dec 2026 10:00:00 +0800", "<1@a.org>"));
    storeReceived(collection, message(other, gbk("张伟 <zw2@b.org>"), "2 Dec 2026 10:00:00 +0800", "<2@b.org>"));
    const QList<CardList::CardOutcome> outcomes =
        storeReceived(collection, message(newer, "zw1@a.org", "3 Dec 2026 10:00:00 +0800", "<3@a.org>"));
    QCOMPARE(outcomes.size(), 1);
    QVERIFY(outcomes[0].stored && outcomes[0].stored->result == CardList::StoreResult::Updated);

    // The same checks run twice: first on the collection that did the storing, then on one opened
    // afresh, which has nothing but what was written to disk.
    for (const bool reopen : {false, true}) {
        CardCollection reopened(m_cardDir);
        if (reopen)
            reopened.open();
        CardCollection& c = reopen ? reopened : collection;
        QCOMPARE(c.count(), 2);
        const std::vector<int>& order = c.sorted(CollectionSort::Name);
        // The count leaves out the card itself, so two cards of one name have one namesake each.
        QCOMPARE(c.namesakes(order[0]), 1);
        QCOMPARE(c.namesakes(order[1]), 1);
        const int updated = c.rowOfFile(QStringLiteral("张伟.obn"));
        const int beside = c.rowOfFile(QStringLiteral("张伟 (2).obn"));
        QVERIFY(updated >= 0 && beside >= 0);
        const ReceiveFacts& facts = c.rows()[size_t(updated)].facts;
        QCOMPARE(facts.from, QStringLiteral("zw1@a.org"));
        // The sender is the same in the first and third message, so it is this id that proves the
        // facts were replaced by those of the latest message.
        QCOMPARE(facts.messageId, QStringLiteral("<3@a.org>"));
        QVERIFY(facts.updated);
        // received is the time of storing, not the date in the message. Ten minutes either way
        // leaves room for a slow run.
        QVERIFY(qAbs(facts.received.secsTo(QDateTime::currentDateTimeUtc())) < 600);
        QCOMPARE(c.rows()[size_t(updated)].title(), QStringLiteral("经理"));
        // The sender went in as GBK bytes and has to come out as readable Unicode text, also after
        // the trip through the index.
        QCOMPARE(c.rows()[size_t(beside)].facts.from, QStringLiteral("张伟 <zw2@b.org>"));
        QVERIFY(!c.rows()[size_t(beside)].facts.updated);
    }
}

// A sync's cards written at once: each over its file or as a new file beside its namesakes, what
// its source wrote kept beside it, a bad file name failing alone, the rows in the index.
void TestCollection::manyCardsPutAtOnce()
{
    writeCard(QStringLiteral("old.obn"), "老", "王");
    writeCard(QStringLiteral("张伟.obn"), "张", "伟", "甲公司");
    CardCollection collection(m_cardDir);
    collection.open();
    // vcard is the text as the source wrote it, kept beside the card. Left empty, the entry brings
    // just the card.
    const auto incoming = [](const TmsVCard& card, const QByteArray& vcard = {}) {
        IncomingCard in;
        in.card = card;
        in.vcard = vcard;
        in.origin.kind = CardOrigin::Kind::Sync;
        return in;
    };
    const QByteArray source = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:王老\r\nN:王;老;;;\r\nX-SPOUSE:李梅\r\nEND:VCARD\r\n";
    TmsVCard changed = personCard("王", "老", "乙公司", "13900000000", "");
    // An entry with a file name replaces that file, and one without gets a free name from the
    // card. The second finds 张伟.obn taken and becomes (2). The third must also see the name given
    // a moment earlier in the same batch and becomes (3). The fourth is refused, and the fifth
    // shows that the batch goes on after a failure.
    const std::vector<CardStore::PutOutcome> outcomes =
        collection.store().putAll({{QStringLiteral("old.obn"), incoming(changed, source)},
                                   {QString(), incoming(personCard("张", "伟", "丙公司", "", ""))},
                                   {QString(), incoming(personCard("张", "伟", "丁公司", "", ""))},
                                   {QStringLiteral("../out.obn"), incoming(changed)},
                                   {QString(), incoming(personCard("李", "雷", "", "", ""))}});
    QCOMPARE(outcomes.size(), size_t(5));
    // The outcomes come in the order of the entries. The refused one has an empty file name and a
    // failure text; the other four have a name and no failure.
    const QStringList files{QStringLiteral("old.obn"), QStringLiteral("张伟 (2).obn"), QStringLiteral("张伟 (3).obn"),
                            QString(), QStringLiteral("李雷.obn")};
    for (size_t i = 0; i < outcomes.size(); ++i) {
        QCOMPARE(outcomes[i].file, files[qsizetype(i)]);
        QCOMPARE(outcomes[i].failure.isEmpty(), i != 3);
    }
    QVERIFY2(outcomes[3].failure.contains(QStringLiteral("不是名片夹里的名片文件名")), qPrintable(outcomes[3].failure));
    // From the card folder, "../out.obn" would be this path one level up, so nothing may have been
    // written there.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("out.obn"))));
    QCOMPARE(ReadCardFile(m_cardDir + QStringLiteral("old.obn")).BusinessInfo.Company.Name, gbk("乙公司"));
    // The source text has to come back byte for byte, with its CRLF line ends and the X-SPOUSE
    // line.
    QCOMPARE(collection.store().kept(QStringLiteral("old.obn")).vcard, source);
    QCOMPARE(ReadCardFile(m_cardDir + QStringLiteral("张伟 (3).obn")).BusinessInfo.Company.Name, gbk("丁公司"));
    // The card that was there first keeps its company: namesakes without a file name go beside it
    // and not over it.
    QCOMPARE(ReadCardFile(m_cardDir + QStringLiteral("张伟.obn")).BusinessInfo.Company.Name, gbk("甲公司"));
    // Neither the card folder nor the folder of kept texts may be left with files whose names
    // begin with ".~". QDir::Hidden is needed because a listing otherwise leaves out names that
    // begin with a dot.
    for (const QString& folder : {m_cardDir, CardStore::KeptDirFor(m_cardDir)})
        QVERIFY2(QDir(folder).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden).isEmpty(),
                 qPrintable(folder));

    CardCollection reopened(m_cardDir);
    reopened.open();
    // Two cards were there and three were added: old.obn was replaced in place and the refused
    // entry adds nothing.
    QCOMPARE(reopened.count(), 5);
    QCOMPARE(reopened.rows()[size_t(reopened.rowOfFile(QStringLiteral("old.obn")))].company(),
             QStringLiteral("乙公司"));
    QCOMPARE(reopened.rows()[size_t(reopened.rowOfFile(QStringLiteral("李雷.obn")))].name(), QStringLiteral("李雷"));
}

// `velmora receive --store` in another program stores while the window is open: the window's next
// look at the folder takes the row the receive made, with what it knew.
void TestCollection::anotherProgramsReceive()
{
    writeCard(QStringLiteral("old.obn"), "老", "王");
    CardCollection window(m_cardDir);
    window.open();
    {
        // A second store on the same folder, with no collection around it, stands for the other
        // program. It is gone again before the window looks.
        CardStore receive(m_cardDir);
        RetrievedMessage m;
        const TmsVCard card = personCard("仇", "英", "", {}, "qiu@example.org");
        m.subject = card.Identification.FormattedName;
        m.from = "qiu@example.org";
        m.messageId = "<q@example.org>";
        m.vcards = {VCard::Write(card)};
        const QList<CardList::CardOutcome> outcomes = ReceivedCards::StoreCardsOf(&receive, m);
        QVERIFY(outcomes.size() == 1 && outcomes[0].stored);
        // The index must work for this store while the window has the same folder open.
        QVERIFY(receive.index()->usable());
    }
    QVERIFY(window.refresh());
    const int row = window.rowOfFile(QStringLiteral("仇英.obn"));
    QVERIFY(row >= 0);
    // The id was part of the message and not of the card, so the window can know it just from what
    // the other store recorded.
    QCOMPARE(window.rows()[size_t(row)].facts.messageId, QStringLiteral("<q@example.org>"));
    QCOMPARE(names(window, window.search(QStringLiteral("qiuying"))), QStringList{QStringLiteral("仇英")});
}

// A file that cannot be read is listed with its name and why, and hides none of the others.
void TestCollection::unreadableFiles()
{
    writeCard(QStringLiteral("good.obn"), "解", "缙");
    WriteFileWhole(m_cardDir + QStringLiteral("broken.obn"), "QuorinVelmora\r\n%%% not base64 %%%\r\n");
    // A file of no bytes at all is a case of its own beside one with unusable content.
    WriteFileWhole(m_cardDir + QStringLiteral("empty.obn"), {});
    QVERIFY(QDir().mkpath(m_cardDir + QStringLiteral("folder.obn"))); // not a card file at all
    WriteFileWhole(m_cardDir + QStringLiteral("notes.txt"), "not a card");
    CardCollection collection(m_cardDir);
    collection.open();
    // good, broken and empty make three. folder.obn has the right ending but is a folder, and
    // notes.txt has the wrong ending.
    QCOMPARE(collection.count(), 3);
    for (const char* file : {"broken.obn", "empty.obn"}) {
        // rowOfFile() gives a negative number for a file that is not listed, so it is checked
        // before being used as a subscript.
        const int row = collection.rowOfFile(QString::fromLatin1(file));
        QVERIFY2(row >= 0, file);
        QVERIFY2(!collection.rows()[size_t(row)].readable(), file);
        QVERIFY2(!collection.rows()[size_t(row)].error().isEmpty(), file);
    }
    QVERIFY(collection.rows()[size_t(collection.rowOfFile(QStringLiteral("good.obn")))].readable());
    CollectionModel model(collection);
    QCOMPARE(model.rowCount(), 3);
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown << model.index(row, CollectionModel::NameColumn).data().toString();
    // A card that could not be read has no name of its own, so the name column shows its file
    // name.
    QVERIFY(shown.contains(QStringLiteral("broken.obn")));
    QVERIFY(shown.contains(QStringLiteral("解缙")));
    // Export skips it and says so.
    QStringList failures;
    std::vector<int> all{0, 1, 2};
    const QByteArray vcards = collection.vcardsOf(all, {}, &failures);
    // One failure for each unreadable file, two here, while the one good card is still exported.
    QCOMPARE(failures.size(), 2);
    QVERIFY(failures.join(u'\n').contains(QStringLiteral("broken.obn")));
    QCOMPARE(VCard::Read(vcards).size(), 1);
}

// A folder where the index would be is said once (it is moved aside); the list works from the files.
void TestCollection::indexThatCannotBeWritten()
{
    writeCard(QStringLiteral("a.obn"), "单", "田芳");
    writeCard(QStringLiteral("b.obn"), "曾", "国藩");
    // SQLite cannot open a folder as a database, so this blocks the index without depending on
    // file permissions.
    QVERIFY(QDir().mkpath(CollectionIndex::PathFor(m_cardDir))); // a folder where the file would be
    CardCollection collection(m_cardDir);
    collection.open();
    // Taking the problem also clears it: the second call just below gets an empty text, which is
    // how the user is told once.
    const QString problem = collection.takeIndexProblem();
    QVERIFY2(problem.contains(QStringLiteral("名片索引")), qPrintable(problem));
    QVERIFY(problem.contains(QDir::toNativeSeparators(CollectionIndex::PathFor(m_cardDir))));
    QVERIFY(collection.takeIndexProblem().isEmpty());
    QCOMPARE(collection.count(), 2);
    // The search by initials works here as well, so the readings do not depend on the index having
    // been intact.
    QCOMPARE(names(collection, collection.search(QStringLiteral("zgf"))), QStringList{QStringLiteral("曾国藩")});
    writeCard(QStringLiteral("c.obn"), "区", "志强");
    // A later refresh still picks up new files and does not raise the same problem again.
    QVERIFY(collection.refresh());
    QCOMPARE(collection.count(), 3);
    QVERIFY(collection.takeIndexProblem().isEmpty());
}

// A vCard file of 50 contacts comes in whole; a second import adds nothing; an export gives every
// card once with UIDs of its own, also for two files of the very same card.
void TestCollection::importAndExport()
{
    QByteArray vcf;
    for (int i = 0; i < 50; ++i) {
        // Even numbers get 曾 and odd ones 单, 25 of each. Each contact has its own mobile
        // (13900001000 to 13900001049) and its own address, so no two are taken for one person.
        TmsVCard card = personCard(i % 2 ? "单" : "曾", "", "", "1390000" + QByteArray::number(1000 + i),
                                   "p" + QByteArray::number(i) + "@example.org");
        // Replaces the formatted name set by personCard(), which would be the bare family name,
        // with one like 单某1 so that all fifty differ.
        card.Identification.FormattedName = card.Identification.Name.FamilyName + gbk("某") + QByteArray::number(i);
        vcf += VCard::Write(card);
    }
    const QString vcfPath = m_dir->filePath(QStringLiteral("contacts.vcf"));
    WriteFileWhole(vcfPath, vcf);
    CardCollection collection(m_cardDir);
    collection.open();
    const QList<CardList::Stored> stored = collection.importVCards(vcfPath);
    QCOMPARE(stored.size(), 50);
    QVERIFY(std::all_of(stored.begin(), stored.end(),
                        [](const CardList::Stored& s) { return s.result == CardList::StoreResult::New; }));
    QCOMPARE(collection.count(), 50);
    // The 25 odd contacts are read as "shan mou" followed by their number.
    QCOMPARE(collection.search(QStringLiteral("shan mou")).size(), size_t(25));
    const QList<CardList::Stored> again = collection.importVCards(vcfPath);
    QVERIFY(std::all_of(again.begin(), again.end(),
                        [](const CardList::Stored& s) { return s.result == CardList::StoreResult::Unchanged; }));
    QCOMPARE(collection.count(), 50);
    QCOMPARE(indexedFiles().size(), 50);

    // A malformed file stores nothing.
    WriteFileWhole(vcfPath, vcf.left(vcf.size() / 2) + "BEGIN:VCARD\r\nno colon here\r\n");
    // The file now begins with sound contacts and ends in a line without a colon. The import
    // throws for the file as a whole, and the folder stays at 50 cards.
    QVERIFY_THROWS_EXCEPTION(VelmoraError, collection.importVCards(vcfPath));
    QCOMPARE(QDir(m_cardDir).entryList({QStringLiteral("*.obn")}, QDir::Files).size(), 50);

    // A second file with the very same bytes makes 51 cards, two of them alike down to the last
    // field. A UID worked out from the content alone would occur twice in the export.
    QVERIFY(QFile::copy(collection.pathOf(0), m_cardDir + QStringLiteral("copy.obn")));
    QVERIFY(collection.refresh());
    std::vector<int> all(size_t(collection.count()));
    std::iota(all.begin(), all.end(), 0);
    const QString out = m_dir->filePath(QStringLiteral("out.vcf"));
    QVERIFY(collection.exportVCards(all, out, {}).isEmpty());
    // A separate vCard reader, Python's vobject, judges the export. The script prints the number
    // of cards and then the sorted names, one to a line; a failed assertion ends it with a
    // non-zero exit code, which is checked below.
    const QString script =
        QStringLiteral("import sys, vobject\n"
                       "cards = list(vobject.readComponents(open(sys.argv[1], encoding='utf-8').read()))\n"
                       "uids = [c.uid.value for c in cards]\n"
                       "fns = sorted(c.fn.value for c in cards)\n"
                       "assert len(set(uids)) == len(uids), uids\n"
                       "assert all(c.version.value == '3.0' for c in cards)\n"
                       "print(len(cards)); print('\\n'.join(fns))\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, out});
    // The limit is in milliseconds, so a hanging interpreter fails the test after one minute.
    QVERIFY(python.waitForFinished(60000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // The 50 imported contacts and the copy. value(0) gives an empty text when nothing was
    // printed, so the comparison fails without a subscript error.
    QCOMPARE(lines.value(0), QStringLiteral("51"));
    QStringList expected;
    for (const int row : all)
        expected << collection.rows()[size_t(row)].name();
    // Python sorts by code point and QString by UTF-16 unit. For the characters used here both
    // give the same order.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(lines.mid(1), expected);
}

// The table the window shows: headings, the search, sorting both ways, the count, the marks.
void TestCollection::model()
{
    writeCard(QStringLiteral("a.obn"), "单", "田芳", "北京曲艺团");
    writeCard(QStringLiteral("b.obn"), "曾", "国藩");
    writeCard(QStringLiteral("c.obn"), "曾", "国藩", "", "13900000000");
    CardCollection collection(m_cardDir);
    collection.open();
    CollectionModel model(collection);
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers << model.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(
        headers.mid(0, CollectionModel::ColumnCount),
        (QStringList{QStringLiteral("姓名"), QStringLiteral("公司"), QStringLiteral("职务"), QStringLiteral("手机"),
                     QStringLiteral("电子邮件"), QStringLiteral("收到"), QStringLiteral("来自")}));
    // Then every other field of the card, once: the seven show five of the registry's.
    QCOMPARE(headers.size(), CollectionModel::ColumnCount + int(CardFieldRegistry().size()) - 5);
    // Two of the seven, 收到 and 来自, come from the receive and not from the card. That leaves the
    // five subtracted above, whose headings must not turn up a second time.
    QCOMPARE(headers.count(QStringLiteral("姓名")), 1);
    QVERIFY(headers.contains(QStringLiteral("公司城市")) && headers.contains(QStringLiteral("阅历")));
    QCOMPARE(model.rowCount(), 3);
    // Before any sort() call the model is already in name order, shan before zeng.
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("单田芳"));
    // The mark is part of the displayed name, while NamesakesRole gives the plain number of other
    // cards with that name.
    QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("曾国藩（同名）"));
    QCOMPARE(model.index(1, 0).data(CollectionModel::NamesakesRole).toInt(), 1);
    model.sort(CollectionModel::NameColumn, Qt::DescendingOrder);
    QCOMPARE(model.index(2, 0).data().toString(), QStringLiteral("单田芳"));
    model.setSearchText(QStringLiteral("ZGF"));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.countText(), QStringLiteral("共 3 张，显示 2 张"));
    // A new text replaces the one before, so this looks through all three cards again and finds
    // the one with a mobile number.
    model.setSearchText(QStringLiteral("139"));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, CollectionModel::MobileColumn).data().toString(), QStringLiteral("13900000000"));
    QCOMPARE(model.index(0, 0).data(CollectionModel::FileRole).toString(), QStringLiteral("c.obn"));

    // Removing moves the file to the trash (XDG_DATA_HOME of the test) and the row goes.
    const QStringList failures = collection.remove({model.collectionRow(0)});
    // The row removed was given as a collection row: collectionRow() translates the shown row 0,
    // as the two numberings differ once the table is filtered or sorted.
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    QVERIFY(!QFile::exists(m_cardDir + QStringLiteral("c.obn")));
    // The model holds its own list of shown rows and has to be told after the collection changed.
    // The search for "139" is still in force, so nothing is left to show until it is cleared.
    model.reload();
    QCOMPARE(model.rowCount(), 0);
    model.setSearchText({});
    QCOMPARE(model.countText(), QStringLiteral("共 2 张，显示 2 张"));
    QCOMPARE(indexedFiles(), (QStringList{QStringLiteral("a.obn"), QStringLiteral("b.obn")}));
}

// A field column past the seven: its values read from the files of the rows asked for, sorted by
// them with the cards that lack it last, a changed file read again, a file that went bad said so.
void TestCollection::fieldColumns()
{
    // Saves over the file if it is there already, which the test uses later to give b.obn a
    // number.
    const auto withHomePhone = [this](const QString& file, const char* given, const QByteArray& phone,
                                      const char* city = "") {
        TmsVCard card = personCard("王", given, "", "", "");
        card.TelecomInfo.Phone2.Number = phone;
        card.DeliveryInfo.Address1.Locality = Gbk::fromUnicode(QString::fromUtf8(city));
        SetEditorKinds(card);
        // Two lines, to see how a field of several lines fits into one table cell.
        card.Identification.PersonComment = {Gbk::fromUnicode(QStringLiteral("第一行")),
                                             Gbk::fromUnicode(QStringLiteral("第二行"))};
        SaveCardFile(card, m_cardDir + file);
    };
    withHomePhone(QStringLiteral("a.obn"), "一", "010-3333", "上海");
    withHomePhone(QStringLiteral("b.obn"), "二", "", "北京");
    withHomePhone(QStringLiteral("c.obn"), "三", "010-1111", "广州");
    CardCollection collection(m_cardDir);
    collection.open();
    CollectionModel model(collection);
    // Fields are addressed by their path in the card, and the column number is worked out from it,
    // so the test holds if the registry gains fields.
    const int phone = CollectionModel::ColumnOfField(u"TelecomInfo.Phone2.Number");
    const int note = CollectionModel::ColumnOfField(u"Identification.PersonComment");
    QVERIFY(phone >= CollectionModel::ColumnCount && note >= CollectionModel::ColumnCount);
    // A field that one of the seven columns shows is sent to that column and gets no second one
    // further right.
    QCOMPARE(CollectionModel::ColumnOfField(u"BusinessInfo.Title"), int(CollectionModel::TitleColumn));
    QCOMPARE(model.headerData(phone, Qt::Horizontal).toString(), QStringLiteral("电话"));
    // Lists the shown rows from top to bottom as "name=value", so one comparison covers both the
    // values and the order.
    const auto column = [&model](int at) {
        QStringList values;
        for (int row = 0; row < model.rowCount(); ++row)
            values << model.index(row, 0).data().toString() + u'=' + model.index(row, at).data().toString();
        return values;
    };
    // All three cards have the same comment, so it does not matter which is in row 0. Its two
    // lines are joined by a blank.
    QCOMPARE(model.index(0, note).data().toString(), QStringLiteral("第一行 第二行"));
    model.sort(phone, Qt::AscendingOrder);
    QCOMPARE(column(phone),
             (QStringList{QStringLiteral("王三=010-1111"), QStringLiteral("王一=010-3333"), QStringLiteral("王二=")}));
    // Descending turns the whole order round, so 王二 without a number, last a moment ago, now comes
    // first.
    model.sort(phone, Qt::DescendingOrder);
    QCOMPARE(column(phone).first(), QStringLiteral("王二="));
    // Hanzi by their pinyin: bei, guang, shang.
    const int city = CollectionModel::ColumnOfField(u"DeliveryInfo.Address1.Locality");
    // By character code the order would be 上海, 北京, 广州, so this result can come from the pinyin
    // alone.
    model.sort(city, Qt::AscendingOrder);
    QCOMPARE(column(city),
             (QStringList{QStringLiteral("王二=北京"), QStringLiteral("王三=广州"), QStringLiteral("王一=上海")}));

    // A new number and a later time: the index takes the file again, the column and the order follow.
    withHomePhone(QStringLiteral("b.obn"), "二", "010-0000");
    // Qt sets the time of a file through an open handle, hence the open and close around it. A
    // minute ahead of now, the time surely differs from the one recorded at the first save,
    // however fast the test runs.
    QFile b(m_cardDir + QStringLiteral("b.obn"));
    QVERIFY(b.open(QIODevice::ReadWrite) &&
            b.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    b.close();
    collection.refresh();
    model.sort(phone, Qt::AscendingOrder);
    QCOMPARE(column(phone).first(), QStringLiteral("王二=010-0000"));

    // A file that cannot be read any more since it was listed (a folder in its place): no value,
    // and why in its tip.
    QVERIFY(QFile::remove(m_cardDir + QStringLiteral("a.obn")) && QDir(m_cardDir).mkdir(QStringLiteral("a.obn")));
    // The collection is not refreshed, so it still lists a.obn as a good card. A new model has no
    // values read earlier and must go to the file, where it meets the folder.
    CollectionModel fresh(collection);
    // shownRows() holds collection rows in display order, so the place at which a.obn's row is
    // found there is its row in the model.
    const int row = int(
        std::find(fresh.shownRows().begin(), fresh.shownRows().end(), collection.rowOfFile(QStringLiteral("a.obn"))) -
        fresh.shownRows().begin());
    QCOMPARE(fresh.index(row, phone).data().toString(), QString());
    QVERIFY2(fresh.index(row, phone).data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("无法读取：无法打开")),
             qPrintable(fresh.index(row, phone).data(Qt::ToolTipRole).toString()));
}

// A fresh account has no data home yet (~/.local/share, here XDG_DATA_HOME): the card still goes
// into its trash, not into files/ of the folder the program was started from.
void TestCollection::removeWithoutDataHome()
{
    writeCard(QStringLiteral("a.obn"), "王", "小明");
    // An empty folder to start from: whatever is written to a relative path ends up in it and is
    // seen below.
    QTemporaryDir startedIn(m_dir->filePath(QStringLiteral("cwd-XXXXXX")));
    QVERIFY(startedIn.isValid());
    // Neither "fresh" nor "share" exists yet, so the removal has to create the path over several
    // levels.
    const QString dataHome = m_dir->filePath(QStringLiteral("fresh/share"));
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    const QString oldCwd = QDir::currentPath();
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    QVERIFY(QDir::setCurrent(startedIn.path()));
    CardCollection collection(m_cardDir);
    collection.open();
    const QStringList failures = collection.remove({0});
    // The working folder and the environment belong to the whole process, so both are put back
    // before the checks, which leave the function at once when one fails.
    QDir::setCurrent(oldCwd);
    qputenv("XDG_DATA_HOME", oldHome);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    QVERIFY(!QFile::exists(m_cardDir + QStringLiteral("a.obn")));
    // The layout of the freedesktop.org trash: the file itself under files/ and a .trashinfo of
    // the same name under info/.
    QVERIFY(QFile::exists(dataHome + QStringLiteral("/Trash/files/a.obn")));
    QVERIFY(QFile::exists(dataHome + QStringLiteral("/Trash/info/a.obn.trashinfo")));
    QCOMPARE(QDir(startedIn.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    QCOMPARE(collection.count(), 0);
}

// A phone's contact: what the card has no field for is there to show (the photo's bytes, the
// birthday, a group's label), its groups change beside the card and go out with it, and a deletion
// is undone with the card and what is kept of it.
void TestCollection::wholeContactGroupsAndUndo()
{
    CardCollection collection(m_cardDir);
    collection.open();
    // VELMORA_TEST_DATA is a string literal from the build, joined to the path by the compiler.
    const QList<CardList::Stored> stored =
        collection.importVCards(QStringLiteral(VELMORA_TEST_DATA "/vcards/apple30.vcf"));
    QCOMPARE(stored.size(), 1);
    // The file name is the key in both the store and the collection and survives removal and undo,
    // unlike a row number.
    const QString file = QFileInfo(stored.first().path).fileName();
    CardStore& store = collection.store();

    // Keyed as name, slash, label, so an e-mail labelled Other becomes "EMAIL/Other" and a
    // property without a label ends in the slash. A missing key later gives an empty value and a
    // failed comparison.
    QHash<QString, VCard::KeptProperty> kept;
    for (const VCard::KeptProperty& p : VCard::KeptProperties(store.kept(file).vcard))
        kept.insert(p.name + u'/' + p.label, p);
    QCOMPARE(kept.value(QStringLiteral("BDAY/")).value, QStringLiteral("1990-05-20"));
    // The data is the decoded picture and not its base64 text, so it can be checked by its first
    // two bytes.
    QVERIFY(kept.value(QStringLiteral("PHOTO/")).data.startsWith("\xFF\xD8")); // a JPEG
    QCOMPARE(kept.value(QStringLiteral("NICKNAME/")).value, QStringLiteral("小李"));
    // The third e-mail, with the label its group gives it.
    QCOMPARE(kept.value(QStringLiteral("EMAIL/Other")).value, QStringLiteral("li.other@example.org"));

    QCOMPARE(store.categoriesOf(file), (QStringList{QStringLiteral("朋友"), QStringLiteral("同事")}));
    QCOMPARE(collection.rows()[size_t(collection.rowOfFile(file))].groups(),
             (QStringList{QStringLiteral("朋友"), QStringLiteral("同事")}));
    // Sets the whole list and does not add to it: 同事 is gone afterwards and 星标 is new.
    collection.setCategories(file, {QStringLiteral("朋友"), QStringLiteral("星标")});
    QCOMPARE(store.categoriesOf(file), (QStringList{QStringLiteral("朋友"), QStringLiteral("星标")}));
    // In the row at once, and again from what is kept when the index is lost.
    QCOMPARE(collection.rows()[size_t(collection.rowOfFile(file))].groups(),
             (QStringList{QStringLiteral("朋友"), QStringLiteral("星标")}));
    {
        QVERIFY(QFile::remove(CollectionIndex::PathFor(m_cardDir)));
        CardCollection reopened(m_cardDir);
        reopened.open();
        QCOMPARE(reopened.rows()[size_t(reopened.rowOfFile(file))].groups(),
                 (QStringList{QStringLiteral("朋友"), QStringLiteral("星标")}));
    }
    // The null pointer stands for a caller that does not want the list of failures.
    const QByteArray out = collection.vcardsOf({collection.rowOfFile(file)}, {}, nullptr);
    QCOMPARE(VCard::CategoriesOf(out), (QStringList{QStringLiteral("朋友"), QStringLiteral("星标")}));
    QVERIFY(out.contains("PHOTO"));

    const QStringList failures = collection.remove({collection.rowOfFile(file)});
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    QCOMPARE(collection.count(), 0);
    // The kept text leaves together with the card, so a later card of the same file name would not
    // inherit it.
    QVERIFY(store.kept(file).isEmpty());
    // The list returned holds what went wrong, so an empty one means the undo succeeded.
    QCOMPARE(collection.undoRemove(), QStringList());
    QCOMPARE(collection.count(), 1);
    // It is the only card in the folder, hence row 0.
    QCOMPARE(collection.rowOfFile(file), 0);
    QCOMPARE(store.categoriesOf(file), (QStringList{QStringLiteral("朋友"), QStringLiteral("星标")}));
    // Once only: a second 撤销 has nothing to bring back.
    QCOMPARE(collection.undoRemove(), QStringList());
    // With nothing to undo the list is empty too, so it takes the count to show that no second
    // card appeared.
    QCOMPARE(collection.count(), 1);
}

// The same person by mail and from a phone's address book (张伟 and "Zhang Wei", one mobile in
// common) is found and merged, keeping every value of both; a namesake with nothing in common stays
// apart; 撤销 puts the cards back as they were.
void TestCollection::duplicatesMergedAndUndone()
{
    // These two share their name but neither number nor address, so the name alone must not bring
    // them together.
    writeCard(QStringLiteral("a.obn"), "张", "伟", "", "13800000001", "zw@a.org");
    writeCard(QStringLiteral("c.obn"), "张", "伟", "", "13900000009", "other@c.org");
    const QString vcf = m_dir->filePath(QStringLiteral("phone.vcf"));
    // The mobile matches a.obn's 13800000001 once the country code +86 and the blanks are left
    // out. Name, company and e-mail all differ from that card.
    WriteFileWhole(vcf, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Zhang;Wei;;;\r\nFN:Zhang Wei\r\n"
                        "ORG:乙公司\r\nTEL;TYPE=CELL:+86 138 0000 0001\r\nEMAIL;TYPE=INTERNET:wei@b.org\r\n"
                        "BDAY:1990-05-20\r\nitem1.X-SOCIALPROFILE:weibo.com/zw\r\nitem1.X-ABLabel:微博\r\n"
                        "END:VCARD\r\n");
    CardCollection collection(m_cardDir);
    collection.open();
    collection.importVCards(vcf);
    QCOMPARE(collection.count(), 3);
    // The bytes before the merge, for the comparison after the undo. Should the file not open, the
    // empty result makes that comparison fail.
    const QByteArray before = [&] {
        QFile a(m_cardDir + QStringLiteral("a.obn"));
        return a.open(QIODevice::ReadOnly) ? a.readAll() : QByteArray();
    }();

    const std::vector<std::vector<int>> groups = Duplicates::Find(collection);
    QCOMPARE(groups.size(), size_t(1));
    QStringList files;
    for (const int row : groups.front())
        files << collection.rows()[size_t(row)].file;
    QCOMPARE(files.size(), 2);
    QVERIFY2(files.contains(QStringLiteral("a.obn")) && !files.contains(QStringLiteral("c.obn")),
             qPrintable(files.join(u' ')));

    // a.obn is put first in the group, as the merge keeps the first card's file and takes the
    // others into it.
    std::vector<int> merging{collection.rowOfFile(QStringLiteral("a.obn"))};
    for (const int row : groups.front())
        if (row != merging.front())
            merging.push_back(row);
    collection.merge({merging});
    QCOMPARE(collection.count(), 2);
    const int merged = collection.rowOfFile(QStringLiteral("a.obn"));
    // a.obn had no company, so the merged card takes the one from the phone's contact.
    QCOMPARE(collection.rows()[size_t(merged)].company(), QStringLiteral("乙公司"));
    const QByteArray out = collection.vcardsOf({merged}, {}, nullptr);
    // One list for both sources: the first and third values are from a.obn, the others from the
    // phone. The birthday, the profile and its label have to survive as well.
    for (const char* value : {"zw@a.org", "wei@b.org", "13800000001", "1990-05-20", "weibo.com/zw", "微博"})
        QVERIFY2(out.contains(value), out.constData());
    QCOMPARE(VCard::Read(out).size(), 1);

    QCOMPARE(collection.undoMerge(), QStringList());
    QCOMPARE(collection.count(), 3);
    QFile a(m_cardDir + QStringLiteral("a.obn"));
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), before);
    // a.obn had no kept text before the merge, so the one the merge made must be gone again and
    // not just the card file restored.
    QVERIFY(collection.store().kept(QStringLiteral("a.obn")).vcard.isEmpty());
    // The pair is found once more, so the undo leaves no mark that these cards were dealt with.
    QCOMPARE(Duplicates::Find(collection).size(), size_t(1));
}

// The search buffer of a large collection (looked through in two halves at once), with rows
// removed and added, finds exactly the rows a look at each row finds.
void TestCollection::searchTextAtScale()
{
    SearchText text;
    std::vector<QByteArray> rows;
    for (int i = 0; i < 30000; ++i) {
        // Each row is about 230 bytes, so 30000 of them make nearly 7 MB, well above the 4 MB
        // checked below. The largest number, 29999 × 7919 = 237562081, still fits an int.
        QByteArray row = "zhang wei\nzhangwei\nzw\n" + QByteArray::number(i * 7919) + "\n" + QByteArray(200, 'x');
        // Marks rows 999, 1999 and so on up to 29999, thirty in all. Ten of them are multiples of
        // three and are removed below, which leaves twenty.
        if (i % 1000 == 999)
            row += "\nrare";
        rows.push_back(row);
        text.append(row);
    }
    QVERIFY(text.bytes() > 4 * 1024 * 1024);
    std::vector<bool> removed(rows.size(), false);
    for (size_t i = 0; i < rows.size(); i += 3)
        removed[i] = true;
    // The rows left are numbered anew without gaps, so old row 1 becomes row 0 and old row 2
    // becomes row 1. kept is built the same way and gives the expected positions.
    text.removeRows(removed);
    std::vector<QByteArray> kept;
    for (size_t i = 0; i < rows.size(); ++i)
        if (!removed[i])
            kept.push_back(rows[i]);
    // Appended after the removal, this row has to get number 20000, right behind the 20000 that
    // stayed. It holds "rare" and "123" but no "z".
    kept.push_back("late row rare 12345\n");
    text.append(kept.back());
    // The needles range from scarce to frequent to missing: "rare" is in 21 rows, "z" in all but
    // the last, "absent" in none.
    for (const QByteArray& needle : {QByteArray("rare"), QByteArray("z"), QByteArray("123"), QByteArray("absent")}) {
        std::vector<int> expected;
        for (size_t i = 0; i < kept.size(); ++i)
            if (kept[i].contains(needle))
                expected.push_back(int(i));
        QCOMPARE(text.find(needle), expected);
        // With all rows as candidates, the narrowing search has to agree with the full one.
        std::vector<int> all(kept.size());
        std::iota(all.begin(), all.end(), 0);
        QCOMPARE(text.findAmong(needle, all), expected);
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include belongs after
// the class because Q_OBJECT is used inside a .cpp file.
QTEST_GUILESS_MAIN(TestCollection)
#include "tst_collection.moc"
