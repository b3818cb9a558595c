/*
 * Builds made-up Chinese address book cards and a typing script for the search field, and picks
 * percentiles out of measured values. Cards are put together from fixed word lists with draws from
 * the caller's random generator, turned into card file lines and written one file per card. The
 * generator's state is shared by the draws, so adding, dropping or reordering a draw changes the
 * cards that follow from the same seed.
 */
#include "bench/benchcards.h"

#include "cardfile/cardform.h"
#include "cardrecord/gbk.h"
#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"

#include <QDir>

#include <algorithm>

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
// Indexed one QChar at a time, so a character added here must not need a surrogate pair.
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

// The list must not be empty: the index is drawn from 0 to size - 1.
QString pick(const QStringList& list, QRandomGenerator& random)
{
    return list[int(random.bounded(qsizetype(list.size())))];
}

} // namespace

TmsVCard MakeCard(int number, QRandomGenerator& random)
{
    TmsVCard card;
    const QString family = pick(Families, random);
    QString given(GivenChars[int(random.bounded(GivenChars.size()))]);
    // Two draws in three give a second character, which may repeat the first; the others leave a
    // one-character given name.
    if (random.bounded(3) != 0)
        given += GivenChars[int(random.bounded(GivenChars.size()))];
    // Drawn once and used for both the company name and the address, so that the two agree.
    const QString city = pick(Cities, random);
    const QString company = city + pick(Words, random) + pick(Trades, random) + QStringLiteral("有限公司");
    card.Identification.Name.FamilyName = Gbk::fromUnicode(family);
    card.Identification.Name.GivenName = Gbk::fromUnicode(given);
    card.Identification.FormattedName = Gbk::fromUnicode(family + given);
    card.BusinessInfo.Company.Name = Gbk::fromUnicode(company);
    card.BusinessInfo.Title = Gbk::fromUnicode(pick(Titles, random));
    // The draw below is bounded by the literal 16, the length of this table; change both together.
    static const int prefixes[] = {130, 131, 132, 135, 136, 137, 138, 139, 150, 151, 158, 159, 176, 186, 188, 189};
    // Three digits of prefix and eight from 10000000 to 99999999 give eleven digits, with no
    // leading zero lost in the second part.
    card.TelecomInfo.Phone1.Number =
        QByteArray::number(prefixes[random.bounded(16)]) + QByteArray::number(10000000 + random.bounded(90000000));
    // The area code is "0" and a number from 10 to 899, so three or four digits, as in
    // "010-60000000".
    card.TelecomInfo.Phone4.Number = "0" + QByteArray::number(10 + random.bounded(890)) + "-" +
                                     QByteArray::number(60000000 + random.bounded(9999999));
    card.TelecomInfo.Email1.Address = "user" + QByteArray::number(number) + "@example.com";
    card.DeliveryInfo.Address2.Locality = Gbk::fromUnicode(city);
    card.DeliveryInfo.Address2.ExtendedAddress =
        Gbk::fromUnicode(pick(Words, random) + QStringLiteral("路%1号").arg(1 + random.bounded(300)));
    SetEditorKinds(card);
    return card;
}

void WriteCards(const QString& cardDir, int count, QRandomGenerator& random)
{
    QDir().mkpath(cardDir);
    for (int i = 0; i < count; ++i) {
        const QByteArray bytes = JoinLines(CardFileLines(MakeCard(i, random)));
        WriteFileWhole(cardDir + QStringLiteral("card%1.obn").arg(i), bytes, WriteOptions::unsynced());
    }
}

// Sorts its own copy, so the caller's order stays. Needs at least one value, as size() - 1 is
// unsigned.
double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Adding 0.5 before the cut rounds to the nearest position: with 10 values, p = 0.95 gives
    // 8.55 + 0.5, so index 9. No interpolation between neighbours.
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// What a user types into the search field: one character at a time, with corrections.
QStringList Keystrokes()
{
    QStringList typed;
    // Goes on from the last state of the field, so text left by one call is the start of the next.
    const auto type = [&typed](const QString& text, int backspaces) {
        QString field = typed.isEmpty() ? QString() : typed.last();
        for (const QChar c : text)
            typed << (field += c);
        // Stops once the field is empty; the empty field itself is recorded as a state.
        for (int i = 0; i < backspaces && !field.isEmpty(); ++i)
            typed << (field.chop(1), field);
    };
    type(QStringLiteral("zhangwei"), 8);
    type(QStringLiteral("zhang wei"), 9);
    type(QStringLiteral("zw"), 2);
    type(QStringLiteral("张伟"), 2);
    type(QStringLiteral("shantian"), 8);
    // One backspace leaves "13", which the next call extends to "130" and "1305"; four of its five
    // backspaces then empty the field.
    type(QStringLiteral("138"), 1);
    type(QStringLiteral("05"), 5);
    type(QStringLiteral("上海华信"), 4);
    type(QStringLiteral("ouyang"), 6);
    type(QStringLiteral("ZENG"), 4);
    type(QStringLiteral("经理"), 2);
    type(QStringLiteral("user123"), 7);
    return typed;
}
