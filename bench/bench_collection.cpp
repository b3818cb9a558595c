// The collection at scale: builds the index of N generated cards in a private folder, opens the
// collection again with the index kept, replays typing in the search field through the list model
// and stores 100 received cards; prints the figures of docs/performance.md. Not a timed test.

#include "cardbox/collection.h"
#include "cardbox/collectionmodel.h"
#include "cardbox/duplicates.h"
#include "cardfile/cardform.h"
#include "cardrecord/gbk.h"
#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcardexchange.h"
#include "exchange/receivedcards.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

namespace {

// Common family names (with 单, 曾, 区, 仇, 解 and two-character ones), given-name characters,
// cities and trades, so that names, companies and their readings look like a real address book.
const QStringList Families =
    QStringLiteral(
        "王 李 张 刘 陈 杨 黄 赵 吴 周 徐 孙 马 朱 胡 郭 何 高 林 罗 郑 梁 谢 宋 唐 许 韩 冯 邓 曹 彭 曾 肖 田 董 袁 "
        "潘 于 "
        "蒋 蔡 余 杜 叶 程 苏 魏 吕 丁 任 沈 姚 卢 姜 崔 钟 谭 陆 汪 范 金 石 廖 贾 夏 韦 付 方 白 邹 孟 熊 秦 邱 江 "
        "尹 "
        "薛 闫 段 雷 侯 龙 史 陶 黎 贺 顾 毛 郝 龚 邵 万 钱 严 覃 武 戴 莫 孔 向 汤 单 区 仇 解 欧阳 司马 诸葛 上官")
        .split(u' ');
const QString GivenChars =
    QStringLiteral("伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超秀兰霞平刚桂英华建国文辉志红玉梅晓东海波宁鹏飞俊峰琳雪婷"
                   "欣怡子涵梓轩浩宇一鸣思远嘉豪佳琪雨桐晨阳鑫龙天佑博文家乐雅静");
const QStringList Cities = QStringLiteral("北京 上海 广州 深圳 杭州 南京 成都 重庆 武汉 西安 苏州 天津 长沙 郑州 "
                                          "青岛 厦门 宁波 合肥 福州 济南 大连 沈阳 昆明 哈尔滨")
                               .split(u' ');
const QStringList Words = QStringLiteral("华信 创新 恒达 远航 金桥 东方 新世纪 中天 瑞丰 博远 星辰 宏图 海川 "
                                         "鼎盛 长城 蓝天 正和 安泰 嘉禾 盛世")
                              .split(u' ');
const QStringList Trades = QStringLiteral("科技 贸易 网络 电子 建设 咨询 文化传媒 物流 生物医药 机械 食品 教育 "
                                          "信息技术 投资管理 软件")
                               .split(u' ');
const QStringList Titles = QStringLiteral("总经理 副总经理 销售经理 市场总监 技术总监 工程师 高级工程师 项目经理 "
                                          "财务主管 行政助理 产品经理 设计师 董事长 人力资源经理 客户经理")
                               .split(u' ');

QString pick(const QStringList& list, QRandomGenerator& random)
{
    return list[int(random.bounded(qsizetype(list.size())))];
}

TmsVCard makeCard(int number, QRandomGenerator& random)
{
    TmsVCard card;
    const QString family = pick(Families, random);
    QString given(GivenChars[int(random.bounded(GivenChars.size()))]);
    if (random.bounded(3) != 0)
        given += GivenChars[int(random.bounded(GivenChars.size()))];
    const QString city = pick(Cities, random);
    const QString company = city + pick(Words, random) + pick(Trades, random) + QStringLiteral("有限公司");
    card.Identification.Name.FamilyName = Gbk::fromUnicode(family);
    card.Identification.Name.GivenName = Gbk::fromUnicode(given);
    card.Identification.FormattedName = Gbk::fromUnicode(family + given);
    card.BusinessInfo.Company.Name = Gbk::fromUnicode(company);
    card.BusinessInfo.Title = Gbk::fromUnicode(pick(Titles, random));
    static const int prefixes[] = {130, 131, 132, 135, 136, 137, 138, 139, 150, 151, 158, 159, 176, 186, 188, 189};
    card.TelecomInfo.Phone1.Number =
        QByteArray::number(prefixes[random.bounded(16)]) + QByteArray::number(10000000 + random.bounded(90000000));
    card.TelecomInfo.Phone4.Number = "0" + QByteArray::number(10 + random.bounded(890)) + "-" +
                                     QByteArray::number(60000000 + random.bounded(9999999));
    card.TelecomInfo.Email1.Address = "user" + QByteArray::number(number) + "@example.com";
    card.DeliveryInfo.Address2.Locality = Gbk::fromUnicode(city);
    card.DeliveryInfo.Address2.ExtendedAddress =
        Gbk::fromUnicode(pick(Words, random) + QStringLiteral("路%1号").arg(1 + random.bounded(300)));
    SetEditorKinds(card);
    return card;
}

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// What a user types into the search field: one character at a time, with corrections.
QStringList keystrokes()
{
    QStringList typed;
    const auto type = [&typed](const QString& text, int backspaces) {
        QString field = typed.isEmpty() ? QString() : typed.last();
        for (const QChar c : text)
            typed << (field += c);
        for (int i = 0; i < backspaces && !field.isEmpty(); ++i)
            typed << (field.chop(1), field);
    };
    type(QStringLiteral("zhangwei"), 8);
    type(QStringLiteral("zhang wei"), 9);
    type(QStringLiteral("zw"), 2);
    type(QStringLiteral("张伟"), 2);
    type(QStringLiteral("shantian"), 8);
    type(QStringLiteral("138"), 1);
    type(QStringLiteral("05"), 5);
    type(QStringLiteral("上海华信"), 4);
    type(QStringLiteral("ouyang"), 6);
    type(QStringLiteral("ZENG"), 4);
    type(QStringLiteral("经理"), 2);
    type(QStringLiteral("user123"), 7);
    return typed;
}

// A view asks for what it shows: the first screenful of every column.
void showFirstScreen(const CollectionModel& model)
{
    const int rows = std::min(model.rowCount(), 40);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < CollectionModel::ColumnCount; ++column)
            (void)model.data(model.index(row, column));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 100000;
    bool keep = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--cards" && i + 1 < args.size()) {
            count = args[++i].toInt();
        } else if (args[i] == u"--keep") {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: bench_collection [--cards N] [--keep]\n");
            return 2;
        }
    }
    if (count < 1) {
        std::fprintf(stderr, "bench_collection: --cards needs a positive number\n");
        return 2;
    }
    QTemporaryDir home;
    if (keep) {
        home.setAutoRemove(false);
        std::fprintf(stderr, "bench_collection: the folder is kept: %s\n", qPrintable(home.path()));
    }
    const QString cardDir = home.filePath(QStringLiteral("card")) + u'/';
    QDir().mkpath(cardDir);
    QRandomGenerator random(20260501);
    for (int i = 0; i < count; ++i) {
        const QByteArray bytes = JoinLines(CardFileLines(makeCard(i, random)));
        WriteFileWhole(cardDir + QStringLiteral("card%1.obn").arg(i), bytes, WriteOptions::unsynced());
    }
    std::printf("cards %d\n", count);

    QElapsedTimer timer;
    timer.start();
    {
        CardCollection building(cardDir);
        building.open();
        if (const QString problem = building.takeIndexProblem(); !problem.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(problem));
    }
    std::printf("index build %.2f s\n", seconds(timer));

    timer.restart();
    CardCollection collection(cardDir);
    collection.open();
    CollectionModel model(collection);
    showFirstScreen(model);
    std::printf("open %.3f s\n", seconds(timer));
    if (model.rowCount() != count) {
        std::fprintf(stderr, "bench_collection: %d rows listed of %d cards\n", model.rowCount(), count);
        return 1;
    }

    std::vector<double> times;
    for (const QString& text : keystrokes()) {
        timer.restart();
        model.setSearchText(text);
        showFirstScreen(model);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("search keystrokes %zu p50 %.2f ms p99 %.2f ms max %.2f ms\n", times.size(), percentile(times, 0.5),
                percentile(times, 0.99), *std::max_element(times.begin(), times.end()));
    model.setSearchText({});

    std::vector<RetrievedMessage> messages;
    for (int i = 0; i < 100; ++i) {
        RetrievedMessage message;
        const TmsVCard card = makeCard(count + i, random);
        message.subject = card.Identification.FormattedName;
        message.from = "sender" + QByteArray::number(i) + "@example.com";
        message.date = "Fri, 01 May 2026 10:00:00 +0800";
        message.messageId = "<" + QByteArray::number(i) + "@bench.example>";
        message.vcards = {VCard::Write(card)};
        messages.push_back(message);
    }
    timer.restart();
    for (const RetrievedMessage& message : messages)
        collection.storeIncoming(ReceivedCards::IncomingOf(message));
    model.reload();
    showFirstScreen(model);
    std::printf("add 100 cards %.3f s\n", seconds(timer));
    if (collection.count() != count + 100) {
        std::fprintf(stderr, "bench_collection: %d cards after adding 100 to %d\n", collection.count(), count);
        return 1;
    }

    timer.restart();
    const std::vector<std::vector<int>> duplicates = Duplicates::Find(collection);
    std::printf("duplicate search %.3f s (%zu groups)\n", seconds(timer), duplicates.size());

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %ld MB\n", usage.ru_maxrss / 1024);
    return 0;
}
