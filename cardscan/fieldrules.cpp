#include "cardscan/fieldrules.h"

#include "cardrecord/gbk.h"
#include "cardrecord/vcard.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace FieldRules {

namespace {

// Text with the recogniser's confidence of each character beside it.
struct Conf {
    // Both members have the same length: confidence[i] belongs to text[i]. Change them through
    // append and mid, which treat the two alike, or weakest() will judge the wrong characters.
    QString text;
    QList<float> confidence;

    void append(QChar c, float conf)
    {
        text.append(c);
        confidence.append(conf);
    }
    Conf mid(qsizetype from, qsizetype n = -1) const { return {text.mid(from, n), confidence.mid(from, n)}; }
    // Gives 0 for an empty text, so a value without characters never looks certain.
    float weakest() const
    {
        return confidence.isEmpty() ? 0.0f : *std::min_element(confidence.cbegin(), confidence.cend());
    }
    // Trims by moving two bounds inward and cutting once with mid, so the confidences of the
    // removed blanks go with them. A text of blanks ends with a == b and gives an empty result.
    Conf trimmed() const
    {
        qsizetype a = 0;
        qsizetype b = text.size();
        while (a < b && text[a].isSpace())
            ++a;
        while (b > a && text[b - 1].isSpace())
            --b;
        return mid(a, b - a);
    }
};

// Covers the basic CJK block and extension A. A QChar is one UTF-16 unit, so rarer characters
// stored as surrogate pairs are not counted as Chinese here or in the counts built on this test.
bool IsHan(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x4e00 && u <= 0x9fff) || (u >= 0x3400 && u <= 0x4dbf);
}

// Full-width forms as the ASCII the card means; Chinese punctuation that stands for ASCII.
QChar Narrow(QChar c)
{
    const char16_t u = c.unicode();
    // The full-width forms lie at a fixed distance from ASCII: Ａ is 0xff21, and 0xff21 - 0xfee0 =
    // 0x41, which is A.
    if (u >= 0xff01 && u <= 0xff5e)
        return QChar(char16_t(u - 0xfee0));
    switch (u) {
    case 0x3000:
        return QLatin1Char(' ');
    case 0x3002: // 。
        return QLatin1Char('.');
    case 0x3001: // 、
        return QLatin1Char(',');
    case 0x2014: // —
    case 0x2013:
    case 0x2212:
        return QLatin1Char('-');
    case 0x00a9: // © and ® are an "@" misread
    case 0x00ae:
        return QLatin1Char('@');
    default:
        return c;
    }
}

// The words of a line run together: Chinese characters close up, other words keep one space, and
// a gap wider than the line is high (two columns read as one line) becomes a tab. Confidences
// from here on run from 0 to 100, as the found fields show them.
Conf LineText(const OcrLine& line)
{
    Conf out;
    const int height = std::max(1, line.box.height());
    const QList<OcrWord> parts = line.parts();
    const OcrWord* previous = nullptr;
    for (const OcrWord& word : parts) {
        if (previous) {
            const int gap = word.box.left() - previous->box.right();
            const QChar last = out.text.isEmpty() ? QChar() : out.text.back();
            const QChar first = Narrow(word.text.front());
            if (gap > height * 3 / 2)
                out.append(QLatin1Char('\t'), 100);
            else if (!(IsHan(last) && IsHan(first)))
                out.append(QLatin1Char(' '), 100);
        }
        for (QChar c : word.text)
            out.append(Narrow(c), float(word.confidence * 100));
        previous = &word;
    }
    return out;
}

enum class LabelKind { Mobile, Telephone, Fax, Email, Address, Web };

// Labels exist for six fields only; name, title and company are found by size or wording instead.
// The web case leaves the switch and returns at the end, which gives the function a value on every
// path.
ScanField FieldOf(LabelKind kind)
{
    switch (kind) {
    case LabelKind::Mobile:
        return ScanField::Mobile;
    case LabelKind::Telephone:
        return ScanField::Telephone;
    case LabelKind::Fax:
        return ScanField::Fax;
    case LabelKind::Email:
        return ScanField::Email;
    case LabelKind::Address:
        return ScanField::Address;
    case LabelKind::Web:
        break;
    }
    return ScanField::Web;
}

// The words are UTF-8 and need fromUtf8 before comparing. CouldBeName also relies on this: a first
// byte with the high bit set marks a Chinese label.
struct LabelWord {
    const char* word;
    LabelKind kind;
};

// Longer words first, so that 移动电话 is not read as 电话.
const LabelWord Labels[] = {
    {"移动电话", LabelKind::Mobile},
    {"手机", LabelKind::Mobile},
    {"Mobile", LabelKind::Mobile},
    {"Mob", LabelKind::Mobile},
    {"Cell", LabelKind::Mobile},
    {"M", LabelKind::Mobile},
    {"办公电话", LabelKind::Telephone},
    {"电话", LabelKind::Telephone},
    {"座机", LabelKind::Telephone},
    {"Tel", LabelKind::Telephone},
    {"Phone", LabelKind::Telephone},
    {"T", LabelKind::Telephone},
    {"传真", LabelKind::Fax},
    {"Fax", LabelKind::Fax},
    {"F", LabelKind::Fax},
    {"电子邮件", LabelKind::Email},
    {"电子邮箱", LabelKind::Email},
    {"邮箱", LabelKind::Email},
    {"E-mail", LabelKind::Email},
    {"Email", LabelKind::Email},
    {"E", LabelKind::Email},
    {"公司地址", LabelKind::Address},
    {"地址", LabelKind::Address},
    {"Address", LabelKind::Address},
    {"Addr", LabelKind::Address},
    {"Add", LabelKind::Address},
    {"A", LabelKind::Address},
    {"公司网站", LabelKind::Web},
    {"网址", LabelKind::Web},
    {"网站", LabelKind::Web},
    {"主页", LabelKind::Web},
    {"Website", LabelKind::Web},
    {"Web", LabelKind::Web},
    {"eb", LabelKind::Web}, // the W cut off with the crop's edge
    {"W", LabelKind::Web},
};

// The dot is included because Latin labels are often printed as abbreviations, such as "Tel."
// before the number.
bool IsSeparator(QChar c)
{
    return c == u':' || c == u';' || c == u'.' || c == u'：' || c == u'；' || c == u'|';
}

// Whether the text spells the Latin label, ignoring case; a "1" stands for an "l", an "l" for an
// "i" and a "5" for an "s" (a recogniser of whole lines reads "Te1", "Emai1", "Moblle" and "Addre5s"
// in fonts that draw them alike),
// and a word's first "M" for a "W" ("Meb" on a photo; no label is spelt so).
bool SpellsLatin(QStringView text, QStringView word)
{
    if (text.size() != word.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i].toLower();
        const QChar w = word[i].toLower();
        if (c != w && !(c == u'1' && w == u'l') && !(c == u'l' && w == u'i') && !(c == u'5' && w == u's') &&
            !(i == 0 && word.size() > 1 && c == u'm' && w == u'w'))
            return false;
    }
    return true;
}

bool IsPhoneKind(LabelKind kind)
{
    return kind == LabelKind::Mobile || kind == LabelKind::Telephone || kind == LabelKind::Fax;
}

// A two-character Chinese label whose second character the recogniser misread ("网t:" for 网址：)
// or dropped ("传:" or "传+86-…" for 传真): its first character, where that begins labels of one
// kind only, then one more and a colon, a colon, or (a phone's label) the number itself.
qsizetype ChineseLabelMisread(const QString& text, qsizetype at, LabelKind& kind)
{
    if (at + 1 >= text.size() || !IsHan(text[at]) || (at > 0 && IsHan(text[at - 1])))
        return -1;
    int kinds = 0;
    for (const LabelWord& label : Labels) {
        const QString word = QString::fromUtf8(label.word);
        if (word.size() == 2 && word.front() == text[at] && (kinds == 0 || label.kind != kind)) {
            kind = label.kind;
            ++kinds;
        }
    }
    if (kinds != 1)
        return -1;
    const auto colon = [&text](qsizetype i) { return i < text.size() && (text[i] == u':' || text[i] == u'：'); };
    qsizetype p = at + 1;
    while (p < text.size() && text[p] == u' ')
        ++p;
    const bool number = p < text.size() && (text[p].isDigit() || text[p] == u'+' || text[p] == u'(');
    if (colon(at + 1))
        p = at + 2;
    else if (colon(at + 2))
        p = at + 3;
    else if (!(IsPhoneKind(kind) && number))
        return -1;
    while (p < text.size() && text[p] == u' ')
        ++p;
    return p;
}

// The label that begins at position at of the text, and where its value begins; the label's kind
// in kind. A Latin label needs a word boundary before it and a separator (":" or a blank) after
// it; a single letter needs a separator mark, and so does a Chinese label that follows Chinese
// text (中国移动电话卡 holds no label).
qsizetype LabelAt(const QString& text, qsizetype at, LabelKind& kind)
{
    const bool afterHan = at > 0 && IsHan(text[at - 1]);
    if (at > 0 && text[at - 1].isLetterOrNumber() && !IsHan(text[at - 1]))
        return -1;
    for (const LabelWord& label : Labels) {
        const QString word = QString::fromUtf8(label.word);
        const bool latin = word.front().unicode() < 0x80;
        const QStringView here = QStringView(text).mid(at, std::min(word.size(), text.size() - at));
        if (latin ? !SpellsLatin(here, word) : here != word)
            continue;
        qsizetype end = at + word.size();
        // A recogniser of whole lines may read the label's last character twice (网址址：).
        if (!latin && end < text.size() && text[end] == word.back())
            ++end;
        qsizetype p = end;
        while (p < text.size() && text[p] == u' ')
            ++p;
        // Single letters in capitals only, unless a colon follows (PP-OCR reads "W:" as "w:").
        const bool colon = p < text.size() && (text[p] == u':' || text[p] == u'：');
        if (latin && word.size() == 1 && word != text.mid(at, 1) && !colon)
            continue;
        const bool mark = p < text.size() && IsSeparator(text[p]);
        if (latin) {
            if (end < text.size() && text[end].isLetterOrNumber())
                continue;
            if (word.size() == 1 && !mark)
                continue;
        } else if (afterHan && !mark) {
            continue;
        }
        if (mark)
            ++p;
        while (p < text.size() && text[p] == u' ')
            ++p;
        kind = label.kind;
        return p;
    }
    return ChineseLabelMisread(text, at, kind);
}

// A piece of a line: labelled, or not.
struct Segment {
    Conf text;
    bool labelled = false;
    LabelKind kind = LabelKind::Mobile;
};

bool LooksLikeCompany(const QString& text);
bool LooksLikeTitle(const QString& text);
int DigitCount(const QString& text);

// A mark the recogniser reads for a thin bar ("」", "1", "l"): a cut only where a title stands
// before it and a company after it, as on a bar of the title and company on one line.
bool BarMisread(const QString& text, qsizetype start, qsizetype i)
{
    static const QString lookAlikes = QStringLiteral("」「]['1lI!");
    if (!lookAlikes.contains(text[i]) || i == 0 || i + 1 >= text.size() || !IsHan(text[i - 1]) || !IsHan(text[i + 1]))
        return false;
    const QString before = text.mid(start, i - start).trimmed();
    const QString after = text.mid(i + 1).section(QLatin1Char('\t'), 0, 0).trimmed();
    return LooksLikeTitle(before) && LooksLikeCompany(after);
}

// Where a line is cut from start on: at a tab, or at a bar between Chinese words (a title and
// its company on one line: "销售总监 | 某某有限公司"), blanks beside it allowed; else at its end.
qsizetype NextCut(const QString& text, qsizetype start)
{
    const auto hanAt = [&text](qsizetype i, int step) {
        while (i >= 0 && i < text.size() && text[i] == u' ')
            i += step;
        return i >= 0 && i < text.size() && IsHan(text[i]) && text[i] != u'丨';
    };
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\t' || ((c == u'|' || c == u'丨' || c == u'｜') && hanAt(i - 1, -1) && hanAt(i + 1, 1)) ||
            BarMisread(text, start, i))
            return i;
    }
    return text.size();
}

// A line cut at its tabs, at bars between Chinese words and at the labels found in it.
QList<Segment> Segments(const Conf& line)
{
    QList<Segment> segments;
    for (qsizetype start = 0; start <= line.text.size();) {
        const qsizetype tab = NextCut(line.text, start);
        const Conf part = line.mid(start, tab - start);
        Segment current;
        qsizetype valueStart = 0;
        for (qsizetype i = 0; i < part.text.size(); ++i) {
            if (i > 0 && !(part.text[i - 1] == u' ' || IsHan(part.text[i - 1]) || IsSeparator(part.text[i - 1])))
                continue;
            LabelKind kind = LabelKind::Mobile; // set by LabelAt whenever it finds a label
            const qsizetype value = LabelAt(part.text, i, kind);
            if (value < 0)
                continue;
            // A label inside a value: a Latin one only after a blank, a Chinese one anywhere.
            if (i > 0 && part.text[i].unicode() < 0x80 && part.text[i - 1] != u' ')
                continue;
            current.text = part.mid(valueStart, i - valueStart).trimmed();
            if (!current.text.text.isEmpty() || current.labelled)
                segments.append(current);
            current = {};
            current.labelled = true;
            current.kind = kind;
            valueStart = value;
            i = value - 1;
        }
        current.text = part.mid(valueStart).trimmed();
        if (!current.text.text.isEmpty() || current.labelled)
            segments.append(current);
        start = tab + 1;
    }
    // A label alone before a wide gap (a column of labels): the value after the gap is its own.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        if (segments[i].labelled && segments[i].text.text.isEmpty() && !segments[i + 1].labelled) {
            segments[i].text = segments[i + 1].text;
            segments.removeAt(i + 1);
        }
    }
    return segments;
}

const QStringList CompanyWords = {
    QStringLiteral("公司"),   QStringLiteral("集团"),   QStringLiteral("有限"),   QStringLiteral("研究院"),
    QStringLiteral("研究所"), QStringLiteral("事务所"), QStringLiteral("工作室"), QStringLiteral("银行"),
    QStringLiteral("大学"),   QStringLiteral("学院"),   QStringLiteral("医院"),   QStringLiteral("中心"),
    QStringLiteral("协会"),   QStringLiteral("商行"),   QStringLiteral("厂"),     QStringLiteral("店"),
};
const QStringList TitleWords = {
    QStringLiteral("经理"),   QStringLiteral("总监"),   QStringLiteral("主任"),     QStringLiteral("总裁"),
    QStringLiteral("董事"),   QStringLiteral("主管"),   QStringLiteral("工程师"),   QStringLiteral("设计师"),
    QStringLiteral("顾问"),   QStringLiteral("助理"),   QStringLiteral("专员"),     QStringLiteral("会计"),
    QStringLiteral("律师"),   QStringLiteral("教授"),   QStringLiteral("主席"),     QStringLiteral("秘书"),
    QStringLiteral("代表"),   QStringLiteral("部长"),   QStringLiteral("科长"),     QStringLiteral("处长"),
    QStringLiteral("所长"),   QStringLiteral("院长"),   QStringLiteral("校长"),     QStringLiteral("医生"),
    QStringLiteral("合伙人"), QStringLiteral("创始人"), QStringLiteral("架构师"),   QStringLiteral("分析师"),
    QStringLiteral("策划"),   QStringLiteral("编辑"),   QStringLiteral("记者"),     QStringLiteral("总经理"),
    QStringLiteral("副总"),   QStringLiteral("店长"),   QStringLiteral("老师"),     QStringLiteral("CEO"),
    QStringLiteral("CTO"),    QStringLiteral("CFO"),    QStringLiteral("COO"),      QStringLiteral("Manager"),
    QStringLiteral("执行官"), QStringLiteral("首席"),   QStringLiteral("Director"),
};
const QStringList AddressWords = {
    QStringLiteral("省"), QStringLiteral("市"), QStringLiteral("区"),   QStringLiteral("县"),
    QStringLiteral("路"), QStringLiteral("街"), QStringLiteral("号"),   QStringLiteral("大厦"),
    QStringLiteral("楼"), QStringLiteral("室"), QStringLiteral("广场"), QStringLiteral("园"),
};

bool HasAny(const QString& text, const QStringList& words)
{
    return std::any_of(words.cbegin(), words.cend(), [&](const QString& w) { return text.contains(w); });
}

int HanCount(const QString& text)
{
    return int(std::count_if(text.cbegin(), text.cend(), IsHan));
}

QString HanOnly(const QString& text)
{
    QString out;
    for (QChar c : text)
        if (IsHan(c))
            out.append(c);
    return out;
}

// The trade or kind of body a company's name ends in when the card leaves its legal form off
// (某某数据服务, 某某生物医药).
const QStringList TradeWords = {
    QStringLiteral("服务"),   QStringLiteral("科技"),   QStringLiteral("数据"), QStringLiteral("传媒"),
    QStringLiteral("设计"),   QStringLiteral("咨询"),   QStringLiteral("贸易"), QStringLiteral("实业"),
    QStringLiteral("医药"),   QStringLiteral("物流"),   QStringLiteral("广告"), QStringLiteral("制造"),
    QStringLiteral("设备"),   QStringLiteral("电子"),   QStringLiteral("网络"), QStringLiteral("文化"),
    QStringLiteral("教育"),   QStringLiteral("能源"),   QStringLiteral("环保"), QStringLiteral("建设"),
    QStringLiteral("投资"),   QStringLiteral("控股"),   QStringLiteral("置业"), QStringLiteral("地产"),
    QStringLiteral("餐饮"),   QStringLiteral("酒店"),   QStringLiteral("商贸"), QStringLiteral("软件"),
    QStringLiteral("金融"),   QStringLiteral("保险"),   QStringLiteral("证券"), QStringLiteral("出版社"),
    QStringLiteral("电视台"), QStringLiteral("基金会"), QStringLiteral("律所"), QStringLiteral("学校"),
};

// A house number, floor or room (849号, 26层): an address, whatever body it names (国际金融中心).
bool HasHouseNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("[0-9]+\\s*[号层楼室栋座]"));
    return number.match(text).hasMatch();
}

bool LooksLikeCompany(const QString& text)
{
    if (HanCount(text) < 4 || HasHouseNumber(text))
        return false;
    if (HasAny(text, CompanyWords))
        return true;
    // Without a legal form: a longer name (place, brand, trade) ending in its trade, no title in it.
    return HanCount(text) >= 6 && DigitCount(text) == 0 && !HasAny(text, TitleWords) &&
           std::any_of(TradeWords.cbegin(), TradeWords.cend(), [&](const QString& w) { return text.endsWith(w); });
}

// Company wording wins over title wording. The limit of 16 characters keeps a sentence that merely
// mentions such a word from becoming the title.
bool LooksLikeTitle(const QString& text)
{
    return HasAny(text, TitleWords) && !LooksLikeCompany(text) && text.size() <= 16;
}

// Two different address words are needed, since one alone is common elsewhere. 上海市世纪大道100号 has 市
// and 号 and passes; 超市 has one hit and fails. A word that occurs twice counts once.
bool LooksLikeAddress(const QString& text)
{
    int hits = 0;
    for (const QString& w : AddressWords)
        hits += text.contains(w) ? 1 : 0;
    return HanCount(text) >= 5 && hits >= 2;
}

// The height of a line's Chinese characters (their word boxes), or of its words when it has none.
int CharHeight(const OcrLine& line)
{
    QList<int> heights;
    for (const OcrWord& w : line.parts())
        if (std::any_of(w.text.cbegin(), w.text.cend(), IsHan))
            heights.append(w.box.height());
    if (heights.isEmpty())
        return 0;
    std::sort(heights.begin(), heights.end());
    return heights[heights.size() / 2];
}

int DigitCount(const QString& text)
{
    return int(std::count_if(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); }));
}

// A field's confidence: the weakest character's, lowered where a repair changed the text.
float ConfidenceOf(const Conf& source, const QString& value)
{
    float conf = source.weakest();
    // Blanks and case are left out of the comparison, since regrouping a number or lowering an
    // address is no guess. A real change, such as 2O号 to 20号, holds the result at 70 or below; a
    // source already weaker keeps its own value.
    QString plain = source.text;
    plain.remove(QLatin1Char(' '));
    QString repaired = value;
    repaired.remove(QLatin1Char(' '));
    if (plain != repaired && plain.compare(repaired, Qt::CaseInsensitive) != 0)
        conf = std::min(conf, 70.0f);
    return conf;
}

// Specks at the ends of a Chinese field: punctuation, a label's colon, a lone letter before the
// first character (a logo's edge read as "i" or "|").
QString WithoutEdgeSpecks(QString text)
{
    auto speck = [](QChar c) {
        return c.isSpace() || ((c.isPunct() || c.isSymbol()) && c != u')' && c != u'）' && c != u'(' && c != u'（');
    };
    // Specks go first, so that the lone-letter test sees the true first character: "|i 张" would
    // not fit it, but "|i张江路" loses the bar, then the i. Brackets stay because company names use
    // them.
    while (!text.isEmpty() && speck(text.front()))
        text.remove(0, 1);
    if (text.size() >= 2 && text[0].isLetter() && !IsHan(text[0]) && IsHan(text[1]))
        text.remove(0, 1);
    while (!text.isEmpty() && speck(text.back()))
        text.chop(1);
    return text;
}

// The first value for a field wins and empty values are ignored, so callers may offer the outcome
// of a failed repair without checking it. Moving a call to this function changes which candidate
// is kept.
void Offer(FoundFields& fields, ScanField field, const QString& value, float confidence)
{
    FoundField& slot = fields[std::size_t(field)];
    if (value.isEmpty() || slot.found())
        return;
    slot.value = value;
    slot.confidence = confidence;
}

// A title offered: a Chinese one beside an English one (CEO, 首席执行官) is the title the card
// files under 职务, whichever was read first.
void OfferTitle(FoundFields& fields, const QString& value, float confidence)
{
    FoundField& slot = fields[std::size_t(ScanField::Title)];
    if (slot.found() && HanCount(slot.value) == 0 && HanCount(value) > 0)
        slot = {};
    Offer(fields, ScanField::Title, value, confidence);
}

// A value read for a field of that form; empty when it has none.
QString Repaired(ScanField field, const QString& text, const QString& web)
{
    switch (field) {
    case ScanField::Mobile:
    case ScanField::Telephone:
    case ScanField::Fax:
        return RepairPhone(text);
    case ScanField::Email:
        return RepairEmail(text, web);
    case ScanField::Web:
        return RepairWeb(text);
    case ScanField::Address: {
        const QString address = WithoutEdgeSpecks(CleanChinese(text));
        // An address needs at least three Chinese characters even under a label; with fewer the
        // slot stays free for an unlabelled line.
        return HanCount(address) >= 3 ? address : QString();
    }
    default:
        return WithoutEdgeSpecks(CleanChinese(text));
    }
}

bool IsMobileNumber(const QString& phone)
{
    QString digits;
    for (QChar c : phone)
        if (c.isDigit())
            digits.append(c);
    // The length is checked with the prefix: "+86 138 0000 0000" has 13 digits and becomes
    // 13800000000, while a shorter number that happens to start with 86 is left whole.
    if (digits.startsWith(QLatin1String("86")) && digits.size() == 13)
        digits = digits.mid(2);
    static const QRegularExpression mobile(QStringLiteral("^1[3-9]\\d{9}$"));
    return mobile.match(digits).hasMatch();
}

// The lines of one row put together, left to right: the recogniser reads a column of labels apart
// from the column of their values, or the two columns of a card apart.
QList<OcrLine> Rows(QList<OcrLine> lines)
{
    std::stable_sort(lines.begin(), lines.end(),
                     [](const OcrLine& a, const OcrLine& b) { return a.box.top() < b.box.top(); });
    QList<OcrLine> rows;
    for (const OcrLine& line : lines) {
        if (line.isEmpty())
            continue;
        OcrLine* same = nullptr;
        for (OcrLine& row : rows) {
            const int overlap = std::min(row.box.bottom(), line.box.bottom()) - std::max(row.box.top(), line.box.top());
            if (overlap * 2 >= std::min(row.box.height(), line.box.height())) {
                same = &row;
                break;
            }
        }
        if (!same) {
            rows.append(line);
            continue;
        }
        QList<OcrWord> words = same->parts() + line.parts();
        std::stable_sort(words.begin(), words.end(),
                         [](const OcrWord& a, const OcrWord& b) { return a.box.left() < b.box.left(); });
        same->setWords(words);
        same->box = same->box.united(line.box);
    }
    return rows;
}

// The card's web site, repaired: a labelled one, else the first value with "www" in it.
QString WebSite(const QList<Segment>& labelled, const QList<Segment>& unlabelled)
{
    QString web;
    for (const Segment& s : labelled)
        if (s.kind == LabelKind::Web)
            web = RepairWeb(s.text.text);
    for (const Segment& s : unlabelled)
        if (web.isEmpty() && s.text.text.contains(QLatin1String("www"), Qt::CaseInsensitive))
            web = RepairWeb(s.text.text);
    return web;
}

// A number after a label read as specks ("4% H" for 传真): the label was one of the phones', so
// the number fills the first of them still empty (a mobile number only the mobile).
void OfferAfterLostLabel(FoundFields& fields, const Conf& text)
{
    const QString& t = text.text;
    static const QString phoneMarks = QStringLiteral("0123456789+-() ");
    for (qsizetype blank = t.indexOf(u' '); blank > 0; blank = t.indexOf(u' ', blank + 1)) {
        const QString label = t.left(blank).remove(u' ');
        if (label.size() > 4)
            return;
        if (std::all_of(label.cbegin(), label.cend(), [](QChar c) { return phoneMarks.contains(c); }))
            continue;
        const Conf rest = text.mid(blank + 1);
        const QString value = RepairPhone(rest.text);
        if (value.isEmpty())
            continue;
        const bool mobile = IsMobileNumber(value);
        for (ScanField field : {ScanField::Mobile, ScanField::Telephone, ScanField::Fax}) {
            if ((field == ScanField::Mobile) == mobile && !fields[std::size_t(field)].found()) {
                Offer(fields, field, value, std::min(ConfidenceOf(rest, value), 70.0f));
                return;
            }
        }
        return;
    }
}

// An unlabelled value offered to the field its form says: an e-mail address, a web site, a phone
// number, a company, a title or an address.
void OfferByForm(FoundFields& fields, const Conf& text, const QString& web)
{
    const QString& t = text.text;
    if (t.contains(QLatin1Char('@'))) {
        const QString value = RepairEmail(t, web);
        Offer(fields, ScanField::Email, value, ConfidenceOf(text, value));
        return;
    }
    if (t.contains(QLatin1String("www"), Qt::CaseInsensitive) || t.startsWith(QLatin1String("http"))) {
        const QString value = RepairWeb(t);
        Offer(fields, ScanField::Web, value, ConfidenceOf(text, value));
        return;
    }
    if (DigitCount(t) >= 7 && HanCount(t) == 0) {
        const QString value = RepairPhone(t);
        if (!value.isEmpty())
            Offer(fields, IsMobileNumber(value) ? ScanField::Mobile : ScanField::Telephone, value,
                  ConfidenceOf(text, value));
        else
            OfferAfterLostLabel(fields, text);
        return;
    }
    const QString clean = WithoutEdgeSpecks(CleanChinese(t));
    if (LooksLikeCompany(clean))
        Offer(fields, ScanField::Company, clean, ConfidenceOf(text, clean));
    else if (LooksLikeTitle(clean))
        OfferTitle(fields, clean, ConfidenceOf(text, clean));
    else if (LooksLikeAddress(clean))
        Offer(fields, ScanField::Address, clean, ConfidenceOf(text, clean));
}

// A line of the words given, its box around them.
OcrLine LineOfWords(const QList<OcrWord>& words)
{
    OcrLine line;
    line.setWords(words);
    for (qsizetype i = 0; i < words.size(); ++i)
        line.box = i == 0 ? words[i].box : line.box.united(words[i].box);
    return line;
}

} // namespace

// The array is indexed by the field's number and must follow the order of ScanField. The same
// holds for the arrays in Label and RecordKey: a new field needs an entry at the same place in all
// three.
const char* Key(ScanField field)
{
    static const char* const keys[] = {"name", "title", "company", "mobile", "telephone",
                                       "fax",  "email", "address", "web"};
    return keys[int(field)];
}

QString Label(ScanField field)
{
    static const char* const labels[] = {"姓名",     "职务",         "公司名称", "移动电话", "业务电话",
                                         "业务传真", "公司电子邮箱", "公司地址", "公司网站"};
    return QString::fromUtf8(labels[int(field)]);
}

// The paths are looked up by FindCardField in FillCard; a path it does not find is passed over
// there without an error.
const char* RecordKey(ScanField field)
{
    static const char* const keys[] = {"Identification.FormattedName", "BusinessInfo.Title",
                                       "BusinessInfo.Company.Name",    "TelecomInfo.Phone1.Number",
                                       "TelecomInfo.Phone4.Number",    "TelecomInfo.Phone5.Number",
                                       "TelecomInfo.Email2.Address",   "DeliveryInfo.Address2.ExtendedAddress",
                                       "ExplanatoryInfo.URL2"};
    return keys[int(field)];
}

QString CleanChinese(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = Narrow(text[i]);
        if (c.isSpace()) {
            // A blank stays only between two Latin words or numbers.
            qsizetype j = i;
            while (j < text.size() && text[j].isSpace())
                ++j;
            if (!out.isEmpty() && j < text.size() && !IsHan(out.back()) && !IsHan(text[j]) &&
                out.back().isLetterOrNumber() && text[j].isLetterOrNumber())
                out.append(QLatin1Char(' '));
            // The loop's ++i then lands on the first character after the run of blanks. If the run
            // ends the text, the loop is over and no blank was added.
            i = j - 1;
            continue;
        }
        out.append(c);
    }
    // Letters misread inside numbers: 2O号 is 20号, l2 is 12.
    for (qsizetype i = 0; i < out.size(); ++i) {
        // The neighbours are read from out while it is being changed, so a repair carries on to
        // the right: in 1OO号 the first O follows 1 and becomes 0, and the second then follows a
        // digit as well, giving 100号.
        const bool digitBefore = i > 0 && out[i - 1].isDigit();
        const bool digitAfter = i + 1 < out.size() && out[i + 1].isDigit();
        if (!(digitBefore || digitAfter))
            continue;
        if (out[i] == u'O' || out[i] == u'o')
            out[i] = QLatin1Char('0');
        else if ((out[i] == u'l' || out[i] == u'I') &&
                 (digitBefore && (digitAfter || i + 1 == out.size() || IsHan(out[i + 1]))))
            out[i] = QLatin1Char('1');
    }
    return out.trimmed();
}

namespace {

// The blanks of the usual notation (ITU-T E.123) that a recogniser drops between tight glyphs:
// after the country code ("+86 138…", "+86-23-…" keeps its hyphens), after a bracketed area code
// ("(0731) 4949653"), and after the area code of a fixed line written with blanks
// ("+86 371 4086906": 2 digits for 10 and 2x, else 3; a mobile number stays whole).
QString WithGroupBlanks(QString phone)
{
    static const QRegularExpression country(QStringLiteral("^\\+86(?=[0-9])"));
    phone.replace(country, QStringLiteral("+86 "));
    static const QRegularExpression bracket(QStringLiteral("\\)(?=[0-9])"));
    phone.replace(bracket, QStringLiteral(") "));
    static const QRegularExpression fixedLine(QStringLiteral("^\\+86 ((10|2[0-9])|[3-9][0-9]{2})([0-9]{7,8})$"));
    const QRegularExpressionMatch m = fixedLine.match(phone);
    if (m.hasMatch())
        phone = QStringLiteral("+86 ") + m.captured(1) + u' ' + m.captured(3);
    return phone;
}

} // namespace

// The digit a letter read in a phone number most likely is; other characters as they are.
QChar PhoneCharOf(QChar raw)
{
    QChar c = Narrow(raw);
    switch (c.unicode()) {
    case u'O':
    case u'o':
    case u'D':
    case u'Q':
        c = QLatin1Char('0');
        break;
    case u'l':
    case u'I':
    case u'i':
    case u'|':
    case u'!':
        c = QLatin1Char('1');
        break;
    case u'Z':
    case u'z':
        c = QLatin1Char('2');
        break;
    case u'S':
    case u's':
        c = QLatin1Char('5');
        break;
    case u'B':
        c = QLatin1Char('8');
        break;
    case u'G':
    case u'b':
        c = QLatin1Char('6');
        break;
    default:
        break;
    }
    return c;
}

QString RepairPhone(const QString& text)
{
    QString out;
    for (QChar raw : text) {
        const QChar c = PhoneCharOf(raw);
        if (c.isDigit() || c == u'+' || c == u'-' || c == u'(' || c == u')')
            out.append(c);
        else if (c.isSpace() || c == u'.' || c == u'_' || c == u'~' || c == u',')
            out.append(c == u'.' || c == u'_' || c == u'~' ? u'-' : u' ');
        else
            return {}; // letters or Chinese: no phone number
    }
    out = out.simplified();
    static const QRegularExpression blankHyphen(QStringLiteral(" ?- ?"));
    out.replace(blankHyphen, QStringLiteral("-"));
    static const QRegularExpression openParen(QStringLiteral("\\( "));
    out.replace(openParen, QStringLiteral("("));
    // Separators at the ends are specks.
    while (!out.isEmpty() && (out.front() == u'-' || out.front() == u')'))
        out.remove(0, 1);
    while (!out.isEmpty() && (out.back() == u'-' || out.back() == u'('))
        out.chop(1);
    out = WithGroupBlanks(out);
    static const QRegularExpression form(QStringLiteral("^\\+?[0-9(][0-9()\\- ]*[0-9]$"));
    const int digits = DigitCount(out);
    if (digits < 7 || digits > 16 || !form.match(out).hasMatch())
        return {};
    return out;
}

namespace {

// The mail hosts most cards name.
const QStringList MailDomains = {
    QStringLiteral("163.com"),     QStringLiteral("126.com"),     QStringLiteral("qq.com"),
    QStringLiteral("gmail.com"),   QStringLiteral("sina.com"),    QStringLiteral("sohu.com"),
    QStringLiteral("foxmail.com"), QStringLiteral("outlook.com"), QStringLiteral("hotmail.com"),
    QStringLiteral("139.com"),     QStringLiteral("yeah.net"),    QStringLiteral("aliyun.com")};

// A "1" or "0" standing for the letter a font draws alike.
QChar LetterOf(QChar c)
{
    return c == u'1' ? QLatin1Char('l') : c == u'0' ? QLatin1Char('o') : c;
}

// One word of an address (between dots, hyphens, underscores): a "1" or "0" with letters on each
// side, or first before two letters ("1iu"), is the letter. Digits at a word's end stay (wang12):
// names with numbers after them are common.
QString WordShapes(const QString& word, bool topLevel)
{
    QString out = word;
    // The number a name ends in first: an "l" before one last digit is a "1" (jiaj10 read jiajl0;
    // a single digit seldom follows a name on its own), an "o" or "l" last after a digit a digit
    // (hanw1o).
    const qsizetype n = out.size();
    if (!topLevel && n >= 3 && out[n - 1].isDigit() && out[n - 2] == u'l' && out[n - 3].isLetter())
        out[n - 2] = QLatin1Char('1');
    if (!topLevel && n >= 2 && out[n - 2].isDigit() && (out[n - 1] == u'o' || out[n - 1] == u'l'))
        out[n - 1] = out[n - 1] == u'o' ? QLatin1Char('0') : QLatin1Char('1');
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i] != u'1' && out[i] != u'0')
            continue;
        const auto letter = [&out](qsizetype j) { return j >= 0 && j < out.size() && out[j].isLetter(); };
        // Top-level domains (com, cn, net) hold no digits at all.
        if (topLevel || (letter(i - 1) && letter(i + 1)) || (i == 0 && letter(1) && letter(2)))
            out[i] = LetterOf(out[i]);
    }
    return out;
}

// The words of a local part or a host name repaired one by one; topLevel for a host's last label.
QString AddressShapes(const QString& part, bool host)
{
    static const QRegularExpression words(QStringLiteral("[^._+-]+"));
    QString out = part;
    const qsizetype lastDot = part.lastIndexOf(u'.');
    for (auto it = words.globalMatch(part); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out.replace(m.capturedStart(), m.capturedLength(),
                    WordShapes(m.captured(), host && lastDot >= 0 && m.capturedStart() > lastDot));
    }
    return out;
}

// The digits and the letters a font draws alike made one, to match a host read either way.
QString ShapeKey(const QString& host)
{
    QString key = host;
    key.replace(u'l', u'1').replace(u'i', u'1').replace(u'o', u'0');
    return key;
}

// A host repaired by its form: a well-known mail host read with a letter for a digit or the other
// way round (l63.com, qq.c0m) is that host; otherwise its words repaired.
QString RepairHost(const QString& host)
{
    const QString key = ShapeKey(host);
    for (const QString& known : MailDomains)
        if (ShapeKey(known) == key)
            return known;
    return AddressShapes(host, true);
}

// An address local@host repaired by its form.
QString RepairAddress(const QString& address)
{
    const qsizetype at = address.indexOf(u'@');
    return AddressShapes(address.left(at), false) + u'@' + RepairHost(address.mid(at + 1));
}

// The text after the rest of a label the recogniser half lost ("箱：" of 邮箱：, the left of a
// column cut off): Chinese before a colon is no part of an address.
QString WithoutLabelRest(const QString& text)
{
    static const QRegularExpression rest(QStringLiteral("^[^:：]*[\\x{4e00}-\\x{9fff}][^:：]*[:：]\\s*"));
    return QString(text).remove(rest);
}

} // namespace

QString RepairWeb(const QString& text)
{
    QString out;
    for (QChar raw : WithoutLabelRest(text)) {
        const QChar c = Narrow(raw);
        if (c.isSpace())
            continue;
        out.append(c == u',' ? u'.' : c.toLower());
    }
    out.replace(QLatin1String("wvvw"), QLatin1String("www"));
    out.replace(QLatin1String("vvww"), QLatin1String("www"));
    out.replace(QLatin1String("vvvvvv"), QLatin1String("www"));
    out.replace(QLatin1String("ww w"), QLatin1String("www"));
    if (out.startsWith(QLatin1String("www,")))
        out[3] = QLatin1Char('.');
    while (out.endsWith(u'.'))
        out.chop(1);
    static const QRegularExpression scheme(QStringLiteral("^(https?://)?"));
    const qsizetype hostStart = scheme.match(out).capturedEnd();
    const qsizetype hostEnd = out.indexOf(u'/', hostStart) < 0 ? out.size() : out.indexOf(u'/', hostStart);
    out.replace(hostStart, hostEnd - hostStart, RepairHost(out.mid(hostStart, hostEnd - hostStart)));
    static const QRegularExpression form(QStringLiteral(
        "^(https?://)?[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+(/[\\x21-\\x7e]*)?$"));
    if (!form.match(out).hasMatch() || !out.contains(QLatin1Char('.')))
        return {};
    return out;
}

QString RepairEmail(const QString& text, const QString& webSite)
{
    QString narrow;
    for (QChar raw : WithoutLabelRest(text)) {
        const QChar c = Narrow(raw);
        if (!c.isSpace())
            narrow.append(c == u',' ? u'.' : c);
    }
    // Addresses are printed in small letters: a capital beside a digit is a misread digit.
    QString out;
    for (qsizetype i = 0; i < narrow.size(); ++i) {
        const bool besideDigit =
            (i > 0 && narrow[i - 1].isDigit()) || (i + 1 < narrow.size() && narrow[i + 1].isDigit());
        const int digit = besideDigit ? QStringLiteral("OIZSGB").indexOf(narrow[i]) : -1;
        out.append(digit >= 0 ? QLatin1Char("012568"[digit]) : narrow[i].toLower());
    }
    while (out.endsWith(u'.'))
        out.chop(1);
    static const QRegularExpression form(
        QStringLiteral("^[a-z0-9._%+-]+@[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$"));
    if (out.count(QLatin1Char('@')) == 1)
        return form.match(out).hasMatch() ? RepairAddress(out) : QString();
    if (out.contains(QLatin1Char('@')))
        return {};
    // The "@" read as a letter: put it back only where a known mail domain, or the card's own web
    // site's, follows; otherwise there is no telling where it was.
    QStringList domains = MailDomains;
    QString site = webSite;
    site.remove(QRegularExpression(QStringLiteral("^(https?://)?(www\\.)?")));
    site = site.section(QLatin1Char('/'), 0, 0);
    if (!site.isEmpty())
        domains.prepend(site);
    for (const QString& domain : domains) {
        // The domain as the card or the mail host spells it, its letters and digits read either way.
        if (!ShapeKey(out).endsWith(ShapeKey(domain)) || out.size() < domain.size() + 2)
            continue;
        const QString candidate = out.left(out.size() - domain.size() - 1) + QLatin1Char('@') + domain;
        if (form.match(candidate).hasMatch())
            return RepairAddress(candidate);
    }
    return {};
}

std::pair<QString, QString> SplitName(const QString& name)
{
    static const QStringList compound = {
        QStringLiteral("欧阳"), QStringLiteral("司马"), QStringLiteral("上官"), QStringLiteral("诸葛"),
        QStringLiteral("东方"), QStringLiteral("皇甫"), QStringLiteral("尉迟"), QStringLiteral("公孙"),
        QStringLiteral("慕容"), QStringLiteral("长孙"), QStringLiteral("宇文"), QStringLiteral("司徒"),
        QStringLiteral("夏侯"), QStringLiteral("轩辕"), QStringLiteral("令狐"), QStringLiteral("澹台"),
        QStringLiteral("公冶"), QStringLiteral("申屠"), QStringLiteral("太史"), QStringLiteral("端木"),
        QStringLiteral("独孤"), QStringLiteral("南宫"), QStringLiteral("西门"), QStringLiteral("百里"),
        QStringLiteral("呼延"), QStringLiteral("闻人"), QStringLiteral("赫连"), QStringLiteral("钟离"),
        QStringLiteral("万俟"), QStringLiteral("司空"), QStringLiteral("第五"), QStringLiteral("拓跋"),
    };
    if (name.size() < 2)
        return {name, QString()};
    // A compound family name counts only when something is left for the given name: 欧阳 with one
    // more character splits 2 and 1, but a two-character name splits 1 and 1 even if it is in the
    // list.
    const qsizetype family = name.size() >= 3 && compound.contains(name.left(2)) ? 2 : 1;
    return {name.left(family), name.mid(family)};
}

std::pair<OcrLine, OcrLine> TallWords(const OcrLine& line)
{
    const QList<OcrWord> parts = line.parts();
    int tallest = 0;
    for (const OcrWord& w : parts)
        if (std::any_of(w.text.cbegin(), w.text.cend(), IsHan))
            tallest = std::max(tallest, w.box.height());
    QList<OcrWord> tall;
    QList<OcrWord> rest;
    for (const OcrWord& w : parts)
        (tallest > 0 && w.box.height() * 4 >= tallest * 3 ? tall : rest).append(w);
    return {LineOfWords(tall), LineOfWords(rest)};
}

bool CouldBeName(const OcrLine& tall)
{
    const QString text = LineText(tall).text;
    const int han = HanCount(text);
    // Company and title words are ruled out because a short one, such as 经理, has the length of a
    // name and may be printed just as large.
    if (han < 2 || han > 4 || LooksLikeCompany(text) || LooksLikeTitle(text))
        return false;
    for (QChar c : text)
        if (c.isLetterOrNumber() && !IsHan(c))
            return false;
    // Only Chinese labels need testing, as the loop above has already refused Latin letters.
    // Without this, 手机 would pass as a name of two characters.
    for (const LabelWord& label : Labels)
        if (QByteArray(label.word).front() & 0x80 && text.contains(QString::fromUtf8(label.word)))
            return false;
    return true;
}

int NameLineIndex(const QList<OcrLine>& lines)
{
    int best = -1;
    int bestHeight = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const OcrLine tall = TallWords(lines[i]).first;
        if (!CouldBeName(tall))
            continue;
        const int height = CharHeight(tall);
        // Strictly greater, so of two candidates of equal height the earlier one stays. Without a
        // candidate the result is -1, which callers must check before using it as an index.
        if (height > bestHeight) {
            bestHeight = height;
            best = i;
        }
    }
    return best;
}

FoundFields Fields(const QList<OcrLine>& lines, const OcrLine& nameLine)
{
    FoundFields fields;
    if (!nameLine.isEmpty()) {
        const Conf text = LineText(nameLine);
        const QString name = HanOnly(text.text);
        if (name.size() >= 2 && name.size() <= 4)
            Offer(fields, ScanField::Name, name, text.weakest());
    }

    // Labelled values first, then the unlabelled ones by their form.
    QList<Segment> unlabelled;
    QList<Segment> labelled;
    for (const OcrLine& line : Rows(lines)) {
        for (const Segment& segment : Segments(LineText(line)))
            (segment.labelled ? labelled : unlabelled).append(segment);
    }
    const QString web = WebSite(labelled, unlabelled);
    for (const Segment& s : labelled) {
        ScanField field = FieldOf(s.kind);
        QString value = Repaired(field, s.text.text, web);
        // A mobile number under a telephone label, and the other way round, goes by its form.
        if (field == ScanField::Telephone && !value.isEmpty() && IsMobileNumber(value) &&
            !fields[std::size_t(ScanField::Mobile)].found())
            field = ScanField::Mobile;
        Offer(fields, field, value, ConfidenceOf(s.text, value));
    }
    for (const Segment& s : unlabelled)
        OfferByForm(fields, s.text, web);
    return fields;
}

void FillCard(const FoundFields& fields, TmsVCard& card)
{
    SetEditorKinds(card);
    for (int i = 0; i < ScanFieldCount; ++i) {
        const FoundField& found = fields[std::size_t(i)];
        // Fields that were not found are skipped, so this loop does not overwrite the record's
        // text with an empty value.
        if (!found.found())
            continue;
        const CardFieldSpec* spec = FindCardField(QString::fromLatin1(RecordKey(ScanField(i))));
        if (spec && spec->text)
            *spec->text(card) = Gbk::fromUnicode(found.value);
    }
    // The full name was stored by the loop through its record path; here the same name is also
    // stored in its two parts. A name of one character would go to the family name alone.
    const QString& name = fields[std::size_t(ScanField::Name)].value;
    if (!name.isEmpty()) {
        const auto [family, given] = SplitName(name);
        card.Identification.Name.FamilyName = Gbk::fromUnicode(family);
        card.Identification.Name.GivenName = Gbk::fromUnicode(given);
    }
}

} // namespace FieldRules
