/*
 * Makes synthetic Chinese business cards whose text is known, so that recognised text can be
 * checked against it. RandomCard fills a Truth from the word tables, DrawCard paints it as a flat
 * scan in one of four layouts, and PhotoOf or AngledPhotoOf lays that scan on a darker ground and
 * sends it through Shot for the camera's defects. The random steps share the caller's
 * QRandomGenerator, so adding or dropping a draw, or resizing a table, alters what later steps
 * make from the same seed. DrawCard itself uses no randomness.
 */
#include "tests/support/scansamples.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace ScanSamples {

namespace {

// 90 / 25.4 * 300 is 1062.99 and 54 / 25.4 * 300 is 637.8, both rounded up. The positions and font
// sizes in DrawCard are plain pixels on this canvas, so a new size means placing the layouts anew.
constexpr int Width = 1063; // 90 mm at 300 dpi
constexpr int Height = 638; // 54 mm

// One word in two spellings: han is printed as it stands, latin goes into e-mail and domain names.
// Keep latin plain ASCII without spaces, since it is read with fromLatin1 and joined into those
// names unescaped.
struct Named {
    const char* han;
    const char* latin;
};

const Named Families[] = {
    {"王", "wang"},     {"李", "li"},     {"张", "zhang"},       {"刘", "liu"},     {"陈", "chen"},     {"杨", "yang"},
    {"黄", "huang"},    {"赵", "zhao"},   {"吴", "wu"},          {"周", "zhou"},    {"徐", "xu"},       {"孙", "sun"},
    {"马", "ma"},       {"朱", "zhu"},    {"胡", "hu"},          {"郭", "guo"},     {"何", "he"},       {"林", "lin"},
    {"罗", "luo"},      {"高", "gao"},    {"郑", "zheng"},       {"梁", "liang"},   {"谢", "xie"},      {"宋", "song"},
    {"唐", "tang"},     {"韩", "han"},    {"冯", "feng"},        {"邓", "deng"},    {"曹", "cao"},      {"彭", "peng"},
    {"曾", "zeng"},     {"田", "tian"},   {"董", "dong"},        {"潘", "pan"},     {"袁", "yuan"},     {"蔡", "cai"},
    {"蒋", "jiang"},    {"余", "yu"},     {"叶", "ye"},          {"程", "cheng"},   {"魏", "wei"},      {"苏", "su"},
    {"吕", "lv"},       {"丁", "ding"},   {"沈", "shen"},        {"钟", "zhong"},   {"姜", "jiang"},    {"崔", "cui"},
    {"陆", "lu"},       {"范", "fan"},    {"金", "jin"},         {"贾", "jia"},     {"方", "fang"},     {"熊", "xiong"},
    {"欧阳", "ouyang"}, {"司马", "sima"}, {"上官", "shangguan"}, {"诸葛", "zhuge"}, {"慕容", "murong"},
};
const Named Givens[] = {
    {"伟", "wei"},         {"芳", "fang"},       {"娜", "na"},         {"敏", "min"},       {"静", "jing"},
    {"强", "qiang"},       {"磊", "lei"},        {"军", "jun"},        {"洋", "yang"},      {"杰", "jie"},
    {"涛", "tao"},         {"明", "ming"},       {"超", "chao"},       {"霞", "xia"},       {"秀英", "xiuying"},
    {"建华", "jianhua"},   {"志强", "zhiqiang"}, {"晓东", "xiaodong"}, {"海燕", "haiyan"},  {"文博", "wenbo"},
    {"思远", "siyuan"},    {"雨欣", "yuxin"},    {"子涵", "zihan"},    {"浩然", "haoran"},  {"宇航", "yuhang"},
    {"嘉怡", "jiayi"},     {"俊杰", "junjie"},   {"欣怡", "xinyi"},    {"国栋", "guodong"}, {"丽华", "lihua"},
    {"春生", "chunsheng"}, {"永康", "yongkang"}, {"明远", "mingyuan"}, {"慧敏", "huimin"},  {"立新", "lixin"},
};
const char* const Titles[] = {"总经理",     "销售经理",   "技术总监",   "市场部经理",   "财务主管",
                              "高级工程师", "产品经理",   "项目经理",   "人力资源总监", "客户经理",
                              "设计师",     "行政助理",   "法务顾问",   "董事长",       "副总经理",
                              "销售代表",   "首席架构师", "研发部主任", "采购专员",     "执行董事"};
const char* const Cities[] = {"北京", "上海", "深圳", "广州", "杭州", "成都", "南京", "武汉", "苏州", "西安"};
// RandomCard uses one core for the company name, the domain and the building in the address, so
// these parts of a card agree.
const Named Cores[] = {{"星河", "xinghe"}, {"华信", "huaxin"},    {"新元", "xinyuan"},   {"恒达", "hengda"},
                       {"博远", "boyuan"}, {"天成", "tiancheng"}, {"鼎盛", "dingsheng"}, {"云帆", "yunfan"},
                       {"汇智", "huizhi"}, {"金桥", "jinqiao"},   {"长风", "changfeng"}, {"瑞丰", "ruifeng"}};
const Named Trades[] = {{"科技", "tech"},      {"贸易", "trade"},     {"信息技术", "it"},  {"电子", "elec"},
                        {"文化传媒", "media"}, {"建筑工程", "build"}, {"医疗器械", "med"}, {"咨询", "consult"},
                        {"物流", "logistics"}, {"食品", "food"}};
const char* const Forms[] = {"有限公司", "股份有限公司", "集团有限公司"};
const char* const Districts[] = {"海淀区", "朝阳区", "浦东新区", "南山区", "天河区",
                                 "西湖区", "高新区", "鼓楼区",   "武侯区", "江汉区"};
const char* const Roads[] = {"中关村大街", "科技园路", "建国路", "人民路", "解放路",
                             "长江路",     "南京路",   "中山路", "学院路", "创业大道"};
const char* const Buildings[] = {"大厦", "广场", "中心", "科技园"};
// The length of the code sets the length of the number after it: three characters are followed by
// eight digits, four by seven. The code is drawn independently of the city.
const char* const Areas[] = {"010", "021", "0755", "020", "0571", "028", "025", "027", "0512", "029"};
const char* const MailHosts[] = {"163.com", "126.com", "qq.com", "sina.com", "foxmail.com"};

// N is deduced from the table, so a longer table needs no other change. bounded excludes its
// limit, which keeps the index within 0 to N - 1. The result refers into the table itself.
template <typename T, std::size_t N> const T& Pick(QRandomGenerator& random, const T (&list)[N])
{
    return list[random.bounded(int(N))];
}

QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Built digit by digit rather than from one number, so leading zeros stay and the length is
// exactly n.
QString Digits(QRandomGenerator& random, int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out.append(QChar(u'0' + random.bounded(10)));
    return out;
}

QImage Blurred(const QImage& image, double radius)
{
    // Two passes of a smooth down- and up-scale: close to a Gaussian of that radius.
    const double factor = 1.0 / (1.0 + radius);
    // With radius 1 the factor is 0.5, so a 1063 x 638 picture shrinks to 531 x 319 before it is
    // scaled back. The lower bound of 1 keeps a tiny picture or a large radius from giving an
    // empty size.
    const QSize small(std::max(1, int(image.width() * factor)), std::max(1, int(image.height() * factor)));
    return image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Text at (x, baseline y), shrunk to fit maxWidth; alignment by x: left, or the centre when centred.
int Text(QPainter& p, const QString& family, int pixels, bool bold, int x, int y, const QString& text, int maxWidth,
         bool centred = false, QColor colour = Qt::black)
{
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Measured in pixel sizes, so the resolution set on the image has no effect on the layout.
    int width = QFontMetrics(font).horizontalAdvance(text);
    // The font loses one pixel at a time, and the width is measured again because both the
    // centring and the return value need the final one. At 12 pixels the loop gives up, so a very
    // long text can still run past maxWidth.
    while (width > maxWidth && font.pixelSize() > 12) {
        font.setPixelSize(font.pixelSize() - 1);
        width = QFontMetrics(font).horizontalAdvance(text);
    }
    p.setFont(font);
    p.setPen(colour);
    p.drawText(centred ? x - width / 2 : x, y, text);
    return width;
}

enum class Labels { Chinese, Letters, English };

// The tables are indexed by the numeric value of ScanField and must follow its order. The first
// three entries are blank; the layouts ask only for the fields from Mobile to Web.
QString LabelOf(ScanField field, Labels labels)
{
    static const char* const chinese[] = {"", "", "", "手机：", "电话：", "传真：", "邮箱：", "地址：", "网址："};
    static const char* const letters[] = {"", "", "", "M: ", "T: ", "F: ", "E: ", "A: ", "W: "};
    static const char* const english[] = {"", "", "", "Mobile: ", "Tel: ", "Fax: ", "Email: ", "Add: ", "Web: "};
    const int i = int(field);
    return U(labels == Labels::Chinese ? chinese[i] : labels == Labels::Letters ? letters[i] : english[i]);
}

// The reference points into card and must not outlive it.
const QString& F(const Truth& card, ScanField field)
{
    return card[std::size_t(field)];
}

// Rows of labelled details from y on, step apart; the fields that are empty are left out.
int Details(QPainter& p, const QString& font, const Truth& card, const QList<ScanField>& fields, Labels labels, int x,
            int y, int step, int maxWidth, int pixels)
{
    for (ScanField field : fields) {
        // Skipping before y moves on closes the gap: a missing fax pulls the next row up instead
        // of leaving a blank line.
        if (F(card, field).isEmpty())
            continue;
        Text(p, font, pixels, false, x, y, LabelOf(field, labels) + F(card, field), maxWidth);
        y += step;
    }
    // This is the baseline of the next free row, not of the last one drawn. Three rows from 370
    // with step 46 give 508, two give 462.
    return y;
}

} // namespace

// Indexed by the value of Layout, so the names must stay in the order of that enum.
QString LayoutName(Layout layout)
{
    static const char* const names[] = {"name top left", "company above", "name centre", "two columns"};
    return U(names[int(layout)]);
}

// Gives the installed ones among these families, in this order; the list is empty when none is
// there, which the caller has to handle. QFontDatabase needs a QGuiApplication to exist.
QStringList Fonts()
{
    QStringList fonts;
    const QStringList installed = QFontDatabase::families();
    for (const char* family : {"WenQuanYi Zen Hei", "WenQuanYi Micro Hei", "AR PL UMing CN"})
        if (installed.contains(U(family)))
            fonts.append(U(family));
    return fonts;
}

// Name, title, company, mobile, telephone, e-mail and address are filled on every card; fax and
// web are each left empty on about three cards in ten.
Truth RandomCard(QRandomGenerator& random)
{
    Truth card;
    const Named& family = Pick(random, Families);
    const Named& given = Pick(random, Givens);
    card[std::size_t(ScanField::Name)] = U(family.han) + U(given.han);
    card[std::size_t(ScanField::Title)] = U(Pick(random, Titles));
    const Named& core = Pick(random, Cores);
    const Named& trade = Pick(random, Trades);
    const QString city = U(Pick(random, Cities));
    card[std::size_t(ScanField::Company)] = city + U(core.han) + U(trade.han) + U(Pick(random, Forms));

    // Eleven digits: a 1, then 3 to 9, then nine more. The switch below prints them solid, or
    // grouped 3-4-4 with spaces or hyphens, as in 138 1234 5678.
    const QString mobile = QStringLiteral("1") + QChar(u'3' + random.bounded(7)) + Digits(random, 9);
    switch (random.bounded(3)) {
    case 0:
        card[std::size_t(ScanField::Mobile)] = mobile;
        break;
    case 1:
        card[std::size_t(ScanField::Mobile)] = mobile.left(3) + u' ' + mobile.mid(3, 4) + u' ' + mobile.mid(7);
        break;
    default:
        card[std::size_t(ScanField::Mobile)] = mobile.left(3) + u'-' + mobile.mid(3, 4) + u'-' + mobile.mid(7);
        break;
    }
    const QString area = U(Pick(random, Areas));
    const QString number = QChar(u'2' + random.bounded(7)) + Digits(random, area.size() == 3 ? 7 : 6);
    // Only eight-digit numbers are split, 4 + 4. The draw stands first in the condition, so it is
    // made for seven-digit numbers too and the sequence does not depend on the area code.
    const bool spaced = random.bounded(2) == 0 && number.size() == 8;
    card[std::size_t(ScanField::Telephone)] =
        area + u'-' + (spaced ? QString(number.left(4) + u' ' + number.mid(4)) : number);
    if (random.bounded(10) < 7) {
        QString fax = number;
        // The last digit goes up by one and wraps from 9 to 0, so 23456789 becomes 23456780. The
        // fax therefore always differs from the telephone in exactly one digit, and a mix-up of
        // the two fields shows.
        fax[fax.size() - 1] = QChar(u'0' + (fax.back().digitValue() + 1) % 10);
        card[std::size_t(ScanField::Fax)] = area + u'-' + (spaced ? QString(fax.left(4) + u' ' + fax.mid(4)) : fax);
    }

    const QString domain = random.bounded(2) == 0
                               ? QString(QString::fromLatin1(core.latin) + QStringLiteral(".com"))
                               : QString(QString::fromLatin1(core.latin) + u'-' + QString::fromLatin1(trade.latin) +
                                         QStringLiteral(".com.cn"));
    QString user;
    switch (random.bounded(3)) {
    case 0:
        user = QString::fromLatin1(given.latin) + u'.' + QString::fromLatin1(family.latin);
        break;
    case 1:
        user = QString::fromLatin1(family.latin) + QString::fromLatin1(given.latin);
        break;
    default:
        // Family name, first letter of the given name and two digits, such as wangw07.
        user = QString::fromLatin1(family.latin) + QString::fromLatin1(given.latin).left(1) + Digits(random, 2);
        break;
    }
    // Three cards in four use the company's domain, the others a public mail host. The web address
    // below keeps the company's domain either way.
    const bool ownDomain = random.bounded(4) != 0;
    card[std::size_t(ScanField::Email)] = user + u'@' + (ownDomain ? domain : U(Pick(random, MailHosts)));
    // The number after the building is a floor from 1 to 28, or a room made of that floor, a zero
    // and a digit: floor 12 and digit 5 give 1205室. District and road are drawn without regard to
    // the city, so the place need not exist.
    card[std::size_t(ScanField::Address)] =
        city + U(u8"市") + U(Pick(random, Districts)) + U(Pick(random, Roads)) +
        QString::number(1 + random.bounded(300)) + U(u8"号") + U(core.han) + U(Pick(random, Buildings)) +
        QString::number(1 + random.bounded(28)) +
        (random.bounded(2) == 0 ? U(u8"层")
                                : QString(QStringLiteral("0") + QString::number(1 + random.bounded(9)) + U(u8"室")));
    if (random.bounded(10) < 7)
        card[std::size_t(ScanField::Web)] = QStringLiteral("www.") + domain;
    return card;
}

QImage DrawCard(const Truth& card, Layout layout, const QString& font)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Qt::white);
    // 11811 dots per metre is 300 dpi (300 / 0.0254), which matches the canvas size to a card of
    // 90 x 54 mm.
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(11811);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    const QString& name = F(card, ScanField::Name);
    const QString& title = F(card, ScanField::Title);
    const QString& company = F(card, ScanField::Company);
    const QList<ScanField> all = {ScanField::Mobile, ScanField::Telephone, ScanField::Fax,
                                  ScanField::Email,  ScanField::Address,   ScanField::Web};
    switch (layout) {
    case Layout::NameTopLeft: {
        const int w = Text(p, font, 84, true, 70, 150, name, 500);
        // The title starts 36 pixels after the name, at 106 + w, and may be 913 - w wide, so its
        // limit is x = 1019 whatever the width of the name. This is why Text returns the width
        // after shrinking.
        Text(p, font, 34, false, 70 + w + 36, 150, title, Width - 150 - w);
        Text(p, font, 38, false, 70, 222, company, Width - 140, false, QColor(30, 60, 120));
        p.fillRect(70, 252, Width - 140, 3, QColor(30, 60, 120));
        // Six rows from 318 with step 50 put the last baseline at 568, within the 638 pixels of
        // height. More rows or a larger step must keep to that.
        Details(p, font, card, all, Labels::Chinese, 70, 318, 50, Width - 140, 30);
        break;
    }
    case Layout::CompanyAbove: {
        Text(p, font, 40, true, Width / 2, 92, company, Width - 120, true, QColor(150, 20, 20));
        Text(p, font, 80, true, Width / 2, 215, name, 600, true);
        Text(p, font, 32, false, Width / 2, 272, title, 600, true);
        const int y = Details(p, font, card, {ScanField::Mobile, ScanField::Telephone, ScanField::Fax}, Labels::Letters,
                              60, 370, 46, 440, 30);
        Details(p, font, card, {ScanField::Email, ScanField::Web}, Labels::Letters, 540, 370, 46, 470, 30);
        // The address spans both columns, so it goes below the longer one. The right column has at
        // most two rows and ends by 462; a left column with a fax ends at 508 and then decides.
        Details(p, font, card, {ScanField::Address}, Labels::Letters, 60, std::max(y, 370 + 2 * 46), 46, Width - 120,
                30);
        break;
    }
    case Layout::NameCentre: {
        Text(p, font, 32, false, Width / 2, 120, title, 700, true);
        Text(p, font, 88, true, Width / 2, 235, name, 700, true);
        Text(p, font, 36, false, Width / 2, 305, company, Width - 120, true);
        Details(p, font, card, all, Labels::English, 140, 380, 44, Width - 200, 28);
        break;
    }
    case Layout::TwoColumnsCn: {
        p.fillRect(60, 50, 56, 56, QColor(0, 110, 90));
        Text(p, font, 36, true, 136, 92, company, Width - 200, false, QColor(0, 110, 90));
        Text(p, font, 76, true, 60, 205, name, 520);
        Text(p, font, 32, false, 60, 260, title, 520);
        const int y = Details(p, font, card, {ScanField::Mobile, ScanField::Telephone, ScanField::Fax}, Labels::Chinese,
                              60, 350, 48, 450, 29);
        Details(p, font, card, {ScanField::Email, ScanField::Web}, Labels::Chinese, 530, 350, 48, 480, 29);
        Details(p, font, card, {ScanField::Address}, Labels::Chinese, 60, std::max(y, 350 + 2 * 48), 48, Width - 120,
                29);
        break;
    }
    }
    return image;
}

namespace {

// The camera's part: blur, light from one side, a warm cast, sensor noise, JPEG.
QImage Shot(QImage photo, int quality, QRandomGenerator& random)
{
    const int w = photo.width();
    const int h = photo.height();
    // The blur comes before the noise, as in a lens ahead of a sensor; the other way round it
    // would smooth the noise away.
    photo = Blurred(photo, 0.6 + random.generateDouble() * 0.8);
    // Light from one side, dimmer on the other; a warm cast; sensor noise.
    const double angle = random.generateDouble() * 2 * M_PI;
    // Dividing by the width and height makes the light fall off over the whole picture whatever
    // its size.
    const double dx = std::cos(angle) / w;
    const double dy = std::sin(angle) / h;
    const double dim = 0.25 + random.generateDouble() * 0.15;
    const double sigma = 5 + random.generateDouble() * 5;
    for (int y = 0; y < h; ++y) {
        // Reading a line as QRgb relies on 32-bit pixels, which both callers provide with
        // Format_RGB32.
        QRgb* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // At angle 0 this runs from 0 at the left edge to 1 at the right. On a diagonal the
            // corners reach about -0.2 and 1.2, hence the clamp below. The dimmest side keeps 60
            // to 75 percent of its light.
            const double t = 0.5 + ((x - w / 2) * dx + (y - h / 2) * dy); // 0..1 across the picture
            const double light = 1.0 - dim * std::clamp(t, 0.0, 1.0);
            // Box-Muller turns two uniform draws into one normal value. generateDouble can return
            // 0, whose logarithm is infinite, so u1 has a floor.
            const double u1 = std::max(1e-9, random.generateDouble());
            const double noise = sigma * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * random.generateDouble());
            // The three channels share one noise value, so the grain changes brightness rather
            // than hue. White at light 0.7 with cast 0.9 and noise 4 gives 164. Without the clamp
            // qRgb would keep only the low eight bits, and 260 would turn into 4.
            auto c = [&](int v, double cast) { return std::clamp(int(v * light * cast + noise), 0, 255); };
            line[x] = qRgb(c(qRed(line[x]), 1.0), c(qGreen(line[x]), 0.97), c(qBlue(line[x]), 0.9));
        }
    }
    // Encoding and decoding in memory leaves the JPEG artefacts in the pixels. The result is a
    // null image if either step fails.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", quality);
    QImage back;
    back.loadFromData(jpeg, "JPEG");
    return back;
}

} // namespace

// The margin suits small tilts: a 1063 x 638 scan gets a picture of 1381 x 893, so at 90 degrees
// its long side would be cut off.
QImage PhotoOf(const QImage& scan, double degrees, int quality, QRandomGenerator& random)
{
    const int w = scan.width() * 13 / 10;
    const int h = scan.height() * 14 / 10;
    QImage photo(w, h, QImage::Format_RGB32);
    const int base = 90 + random.bounded(50);
    photo.fill(QColor(base + 20, base + 10, base));
    {
        // The inner block ends the painter before the picture is handed to Shot.
        QPainter p(&photo);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        // The origin moves to the middle of the picture, up to 25 pixels off in each direction.
        // Drawing the scan at minus half its size then makes it turn about its own centre.
        p.translate(w / 2 + random.bounded(-25, 26), h / 2 + random.bounded(-25, 26));
        p.rotate(degrees);
        p.drawImage(-scan.width() / 2, -scan.height() / 2, scan);
    }
    return Shot(photo, quality, random);
}

QImage AngledPhotoOf(const QImage& scan, QRandomGenerator& random)
{
    const qreal w = scan.width();
    const qreal h = scan.height();
    QImage photo(int(w * 1.3), int(h * 1.4), QImage::Format_RGB32);
    const int base = 90 + random.bounded(50);
    photo.fill(QColor(base + 20, base + 10, base));
    // Each corner moved at random; the far edge (top or bottom) a little shorter than the near one.
    const auto jitter = [&random](qreal span) { return (random.generateDouble() - 0.5) * span; };
    // Taken off at both ends of the far edge: 0.08 leaves that edge 0.84 of the card's width
    // before the jitter.
    const qreal shrink = 0.04 + random.generateDouble() * 0.08;
    const bool farTop = random.bounded(2) == 0;
    const qreal top = farTop ? shrink : 0;
    const qreal bottom = farTop ? 0 : shrink;
    const QPolygonF from({QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)});
    // The corners run in the same order as in from, clockwise from the top left; a different order
    // would mirror or twist the card. The jitter is at most 0.03 of the width and 0.04 of the
    // height each way, so x stays within 0.12 to 1.18 of 1.3 and y within 0.11 to 1.29 of 1.4, and
    // the whole card remains in the picture.
    const QPolygonF to({QPointF((0.15 + top + jitter(0.06)) * w, (0.15 + jitter(0.08)) * h),
                        QPointF((1.15 - top + jitter(0.06)) * w, (0.15 + jitter(0.08)) * h),
                        QPointF((1.15 - bottom + jitter(0.06)) * w, (1.25 + jitter(0.08)) * h),
                        QPointF((0.15 + bottom + jitter(0.06)) * w, (1.25 + jitter(0.08)) * h)});
    QTransform tilt;
    // quadToQuad fails when no perspective maps one shape to the other; the caller then gets a
    // null image.
    if (!QTransform::quadToQuad(from, to, tilt))
        return {};
    {
        QPainter p(&photo);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setTransform(tilt);
        p.drawImage(0, 0, scan);
    }
    // The JPEG quality is drawn here, from 70 to 80, whereas PhotoOf takes it from its caller.
    return Shot(photo, 70 + random.bounded(11), random);
}

} // namespace ScanSamples
