// The rules that turn recognised lines into a card's fields: labels in Chinese, single letters and
// English, two columns read as one line, repairs of the usual misreadings where the field's form
// decides, and fields left empty rather than guessed.
#include "cardrecord/gbk.h"
#include "cardrecord/vcard.h"
#include "cardscan/fieldrules.h"

#include <QtTest>

namespace {

// A line as Tesseract hands it over: words split at blanks, each 30 pixels high, side by side;
// a "|" in the text stands for a wide gap (another column).
OcrLine Line(const QString& text, int top, double confidence = 0.95, int height = 30)
{
    // Fills words and box but leaves text and the line's own confidence at their defaults, so
    // tests built on this helper exercise the path that works from words; WholeLine below covers
    // the other one.
    OcrLine line;
    int x = 10;
    for (const QString& column : text.split(QLatin1Char('|'))) {
        // Skipping empty parts keeps blanks beside a "|" or doubled blanks from making words
        // without text. An empty text gives a line with no words and an untouched box.
        for (const QString& word : column.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            OcrWord w;
            w.text = word;
            w.confidence = confidence;
            // The width grows with the text and the height: "138" at height 30 is 3 * 30 / 2 + 10
            // = 55 wide, so from x = 10 its right edge is 64 and the next word starts at 74.
            w.box = QRect(x, top, int(word.size()) * height / 2 + 10, height);
            x = w.box.right() + height / 3;
            line.words.append(w);
            line.box = line.box.isNull() ? w.box : line.box.united(w.box);
        }
        // Comes on top of the ordinary step after a word. At height 30 the next column starts 10 +
        // 120 = 130 pixels past the last right edge, against 10 between words of one column. The
        // gap scales with the height, so it stays wide for large type too.
        x += height * 4;
    }
    return line;
}

// A line as a recogniser of whole lines hands it over: its text, box and confidence, no words.
OcrLine WholeLine(const QString& text, QRect box, double confidence = 0.95)
{
    // The words stay empty on purpose. The rules then have to take the text, box and confidence
    // from the line itself, and a "|" in the text stays a character, which Line would turn into a
    // gap.
    OcrLine line;
    line.text = text;
    line.box = box;
    line.confidence = confidence;
    return line;
}

// The enumerator's number is the index into the fields, so the tests can ask by name. A field the
// rules left unfilled comes back as an empty string.
QString Field(const FoundFields& fields, ScanField field)
{
    return fields[std::size_t(field)].value;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data first supplies the rows for
// the slot of the same name, which then runs once per row. The class has no members and no init or
// cleanup slots, so each test builds its own input and none depends on the order in which they
// run.
class TestFieldRules : public QObject {
    Q_OBJECT

private slots:
    void repairsPhone_data();
    void repairsPhone();
    void repairsEmail_data();
    void repairsEmail();
    void repairsWeb_data();
    void repairsWeb();
    void splitsCompoundFamilyNames_data();
    void splitsCompoundFamilyNames();
    void readsLabelledLines_data();
    void readsLabelledLines();
    void twoColumnsOnOneLine();
    void labelsReadApartFromTheirValues();
    void unlabelledValuesByTheirForm();
    void nameIsTheTallShortLine();
    void titleBesideTheNameStaysApart();
    void confidenceFollowsWeakestCharacterAndRepairs();
    void wholeLinesWithoutWords();
    void titleAndCompanyCutAtABar_data();
    void titleAndCompanyCutAtABar();
    void companyByItsLastWord_data();
    void companyByItsLastWord();
    void phoneAfterALostLabel_data();
    void phoneAfterALostLabel();
    void chineseTitleBeforeEnglish_data();
    void chineseTitleBeforeEnglish();
    void fillsTheRecordMembers();
};

void TestFieldRules::repairsPhone_data()
{
    // QFETCH looks a column up by the name and type of the variable it declares, so the names here
    // must match the variables in repairsPhone; a renamed column fails at run time, not when
    // compiling.
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("phone");
    QTest::newRow("plain") << "13812345678"
                           << "13812345678";
    // The letters are replaced by the digits they resemble, l by 1 and O by 0, while the grouping
    // by blanks is kept: "l38 O123 4567" becomes "138 0123 4567".
    QTest::newRow("O and l in digits") << "l38 O123 4567"
                                       << "138 0123 4567";
    // Blanks go only where they touch the hyphen; the one between 8888 and 6666 separates groups
    // and stays.
    QTest::newRow("blanks around hyphen") << "010 - 8888 6666"
                                          << "010-8888 6666";
    // Both the digits and the hyphen are full-width here, so a repair that maps only digits would
    // fail this row.
    QTest::newRow("full-width") << "０２１－６２３４５６７８"
                                << "021-62345678";
    QTest::newRow("country code") << "+86 138 1234 5678"
                                  << "+86 138 1234 5678";
    // The blanks of the usual notation that tight glyphs lose: after +86, after a bracketed area
    // code, after a fixed line's area code; hyphens and a mobile number kept as they are.
    QTest::newRow("blank after +86 lost") << "+8613785810441"
                                          << "+86 13785810441";
    // The missing blank goes in after +86 although the rest already has blanks, and those groups
    // are not joined or cut anew.
    QTest::newRow("blank after +86 lost, groups kept") << "+86189 3423 1419"
                                                       << "+86 189 3423 1419";
    QTest::newRow("blank after bracket lost") << "(0731)4949653"
                                              << "(0731) 4949653";
    // Ten digits follow +86, and they are cut after three: 371 as the area code and 4086906, seven
    // digits, as the number. The next row also has ten digits but is cut after two, 22 and
    // 46311908, so the length alone cannot decide the cut; the leading digits have to.
    QTest::newRow("fixed line's area code run on") << "+86 3714086906"
                                                   << "+86 371 4086906";
    QTest::newRow("two-digit area code run on") << "+86 2246311908"
                                                << "+86 22 46311908";
    QTest::newRow("hyphens after +86 kept") << "+86-23-40983788"
                                            << "+86-23-40983788";
    // Eleven digits starting with 1 are a mobile number, which has no area code to split off.
    // Without this case the area code rule could cut it after 132.
    QTest::newRow("mobile after +86 stays whole") << "+86 13259054627"
                                                  << "+86 13259054627";
    QTest::newRow("trailing speck") << "0755-26881234-"
                                    << "0755-26881234";
    // These rows guard the letter repairs: words holding letters that look like digits must give
    // an empty result and not a number put together from them.
    QTest::newRow("words are no phone") << "Sales Dept"
                                        << "";
    QTest::newRow("Chinese is no phone") << "北京市"
                                         << "";
    // Five digits are too few even though the form, digits and a hyphen, would fit.
    QTest::newRow("too few digits") << "123-45"
                                    << "";
}

void TestFieldRules::repairsPhone()
{
    QFETCH(QString, read);
    QFETCH(QString, phone);
    QCOMPARE(FieldRules::RepairPhone(read), phone);
}

void TestFieldRules::repairsEmail_data()
{
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("web");
    QTest::addColumn<QString>("email");
    QTest::newRow("plain") << "wei.zhang@xinghe.com"
                           << ""
                           << "wei.zhang@xinghe.com";
    QTest::newRow("blanks and capitals") << "Wei.Zhang @ Xinghe.com"
                                         << ""
                                         << "wei.zhang@xinghe.com";
    QTest::newRow("copyright sign for at") << "lina©163.com"
                                           << ""
                                           << "lina@163.com";
    QTest::newRow("comma for dot") << "lina@163,com"
                                   << ""
                                   << "lina@163.com";
    // With no @ in the text, the known host 163.com at the end shows where the address splits. The
    // one e right before it becomes the @, and the e inside "zhangwei" is untouched.
    QTest::newRow("e for at before a mail host") << "zhangweie163.com"
                                                 << ""
                                                 << "zhangwei@163.com";
    QTest::newRow("e for at before the card's site") << "liuyangexinghe-tech.com.cn"
                                                     << "www.xinghe-tech.com.cn"
                                                     << "liuyang@xinghe-tech.com.cn";
    // The end of the text matches no known host and there is no site to compare with, so no e can
    // be picked as the @ and the result is empty, not a guess.
    QTest::newRow("no at and no known domain: empty") << "zhangweiexample.com"
                                                      << ""
                                                      << "";
    // Either @ could be the misread one, so nothing is chosen.
    QTest::newRow("two at signs: empty") << "a@b@c.com"
                                         << ""
                                         << "";
    QTest::newRow("1 for l at a name's start") << "1iumingyuan@jinqiao-consult.com.cn"
                                               << ""
                                               << "liumingyuan@jinqiao-consult.com.cn";
    // A 1 or 0 with letters on both sides is read as l or o, before the @ as well as after it:
    // "zhou1ei" gives "zhoulei" and "c0nsu1t" gives "consult".
    QTest::newRow("1 and 0 inside words") << "zhou1ei@ch0ngfeng-c0nsu1t.com"
                                          << ""
                                          << "zhoulei@chongfeng-consult.com";
    QTest::newRow("0 for o in the top-level domain") << "lina@126.c0m"
                                                     << ""
                                                     << "lina@126.com";
    // Known hosts are matched in spite of look-alikes in both directions. Here l becomes 1, in the
    // next row 1 becomes l, so a fixed replacement of one by the other could not pass both.
    QTest::newRow("known host with l for 1") << "lina@l63.com"
                                             << ""
                                             << "lina@163.com";
    QTest::newRow("known host with 1 for l") << "wei.li@gmai1.com"
                                             << ""
                                             << "wei.li@gmail.com";
    // The limit of the letter repairs: digits that end the part before the @ are a number added to
    // the name. Turning 1 and 0 into letters here would give "hanwlo".
    QTest::newRow("digits after a name stay") << "hanw10@huizhi.com"
                                              << ""
                                              << "hanw10@huizhi.com";
    // The reverse repair: an l followed by the closing digit belongs to the number, so "jiajl0" is
    // read as jiaj and 10. The next row does the same for an o that follows a digit at the end,
    // "hanw1o" to "hanw10".
    QTest::newRow("l before one last digit") << "jiajl0@ruifeng.com"
                                             << ""
                                             << "jiaj10@ruifeng.com";
    QTest::newRow("o last after a digit") << "hanw1o@huizhi-elec.com.cn"
                                          << ""
                                          << "hanw10@huizhi-elec.com.cn";
    QTest::newRow("digits beside letters stay") << "xuc16@qq.com"
                                                << ""
                                                << "xuc16@qq.com";
}

void TestFieldRules::repairsEmail()
{
    QFETCH(QString, read);
    QFETCH(QString, web);
    QFETCH(QString, email);
    // Rows with an empty web column check the address on its own merits; only the row for the
    // card's site passes a web address to compare with.
    QCOMPARE(FieldRules::RepairEmail(read, web), email);
}

void TestFieldRules::repairsWeb_data()
{
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("web");
    QTest::newRow("plain") << "www.xinghe.com"
                           << "www.xinghe.com";
    // The two v's between the w's stand for one w, so "wvvw" becomes "www"; blanks around the dots
    // go and capitals become small.
    QTest::newRow("vv for w, blanks") << "wvvw. Xinghe .com"
                                      << "www.xinghe.com";
    QTest::newRow("scheme and path") << "https://xinghe.com.cn/about"
                                     << "https://xinghe.com.cn/about";
    QTest::newRow("no dot") << "xinghe"
                            << "";
    QTest::newRow("Chinese") << "星河科技"
                             << "";
    // The 1 stands between letters, u and t, and becomes l. Compare the last row, where the 1 of
    // "51job" follows a digit and stays, as do the 0 and 1 in the path.
    QTest::newRow("1 for l inside a word") << "www.jinqiao-consu1t.com.cn"
                                           << "www.jinqiao-consult.com.cn";
    QTest::newRow("0 for o in the top-level domain") << "www.xinghe.c0m"
                                                     << "www.xinghe.com";
    QTest::newRow("digits of a name stay") << "www.51job.com/0-1"
                                           << "www.51job.com/0-1";
}

void TestFieldRules::repairsWeb()
{
    QFETCH(QString, read);
    QFETCH(QString, web);
    QCOMPARE(FieldRules::RepairWeb(read), web);
}

void TestFieldRules::splitsCompoundFamilyNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("given");
    QTest::newRow("one character") << "张伟"
                                   << "张"
                                   << "伟";
    QTest::newRow("two given") << "李晓东"
                               << "李"
                               << "晓东";
    QTest::newRow("欧阳") << "欧阳娜娜"
                          << "欧阳"
                          << "娜娜";
    // The compound family name wins over the single character even when that leaves only one
    // character for the given name.
    QTest::newRow("司马 with one given") << "司马光"
                                         << "司马"
                                         << "光";
    // The first character is shared with 司马, but the second differs, so the name is cut after one
    // character and the given name is not left empty.
    QTest::newRow("司 alone is not 司马") << "司徒"
                                          << "司"
                                          << "徒";
}

void TestFieldRules::splitsCompoundFamilyNames()
{
    QFETCH(QString, name);
    QFETCH(QString, family);
    QFETCH(QString, given);
    // The pair is family name first, given name second; the row's two halves put together are the
    // whole name, so no character may be lost in the split.
    const auto [f, g] = FieldRules::SplitName(name);
    QCOMPARE(f, family);
    QCOMPARE(g, given);
}

void TestFieldRules::readsLabelledLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("expected"); // mobile, telephone, fax, email, address, web
    QTest::newRow("Chinese labels")
        << QStringList{"手机：138 1234 5678",
                       "电话：010-88886666",
                       "传真：010-88886667",
                       "邮箱：wei@xinghe.com",
                       "地址：北京市海淀区中关村大街 27 号",
                       "网址：www.xinghe.com"}
        << QStringList{"138 1234 5678", "010-88886666", "010-88886667", "wei@xinghe.com", "北京市海淀区中关村大街27号",
                       "www.xinghe.com"};
    // Blanks are treated by field: the phone numbers keep the one between their groups, while the
    // address loses those around its house number, "南京路 8 号" becoming "南京路8号".
    QTest::newRow("letters") << QStringList{"M: 13812345678",
                                            "T: 021-6234 5678",
                                            "F: 021-6234 5679",
                                            "E: li@163.com",
                                            "A: 上海市浦东新区南京路 8 号",
                                            "W: www.a-b.cn"}
                             << QStringList{"13812345678", "021-6234 5678",           "021-6234 5679",
                                            "li@163.com",  "上海市浦东新区南京路8号", "www.a-b.cn"};
    QTest::newRow("English words, colon misread")
        << QStringList{"Mobile; 13812345678",
                       "Tel. 0755-26881234",
                       "Fax: 0755-26881235",
                       "Email: a.b@c.com",
                       "Add: 深圳市南山区科技园路 1 号",
                       "Web: www.c.com"}
        << QStringList{"13812345678", "0755-26881234",           "0755-26881235",
                       "a.b@c.com",   "深圳市南山区科技园路1号", "www.c.com"};
    // 移动电话 ends in 电话, so a search for the shorter label first would take the mobile number's line
    // for a telephone. The longer label has to be tried first or matched as a whole.
    QTest::newRow("移动电话 is not 电话") << QStringList{"移动电话：13912345678", "电话：025-5555 6666"}
                                          << QStringList{"13912345678", "025-5555 6666", "", "", "", ""};
    QTest::newRow("specks at the ends of an address") << QStringList{"地址：, 北京市海淀区中关村大街 27 号 ."}
                                                      << QStringList{"", "", "", "", "北京市海淀区中关村大街27号", ""};
    // A label alone does not fill its field: what follows must also have the field's form, and
    // neither letters nor a place name passes as a phone number.
    QTest::newRow("label with nothing readable after it stays empty")
        << QStringList{"手机：abc", "传真：北京"} << QStringList{"", "", "", "", "", ""};
    // What PP-OCR makes of labels: "l" as "1" in fonts that draw them alike, a small "w", a
    // character read twice; "w" without a colon stays a word.
    QTest::newRow("recogniser's labels: Te1, Emai1, w:, 网址址")
        << QStringList{"Te1: 021-6234 5678", "Emai1: li@163.com", "w: www.a-b.cn", "网址址：www.c.com"}
        << QStringList{"", "021-6234 5678", "", "li@163.com", "", "www.a-b.cn"};
    QTest::newRow("recogniser's labels: Moblle, Emall, Meb")
        << QStringList{"Moblle:16078884344", "Emall: li@163.com", "Meb:www.huaxin-logistics.com.cn"}
        << QStringList{"16078884344", "", "", "li@163.com", "", "www.huaxin-logistics.com.cn"};
    QTest::newRow("recogniser's labels: Addre5s") << QStringList{"Addre5s:重庆市渝中区天府大道276号11层"}
                                                  << QStringList{"", "", "", "", "重庆市渝中区天府大道276号11层", ""};
    // The e-mail line comes before the web line, yet its repair needs the site. In
    // "zengx90otiancheng-med.com.cn" the o before "tiancheng-med.com.cn" is the @, so the site
    // must be known before the e-mail is settled, whatever the order of the lines.
    QTest::newRow("a Chinese label's second character misread")
        << QStringList{"邮箱：zengx90otiancheng-med.com.cn", "网t:www.tiancheng-med.com.cn", "电t:010-1234 5678"}
        << QStringList{"", "010-1234 5678", "", "zengx90@tiancheng-med.com.cn", "", "www.tiancheng-med.com.cn"};
    // One remaining character is enough of a label when a value of the right form follows, even
    // without a colon. The character still decides the field: 传 sends its number to the fax and
    // not to the telephone.
    QTest::newRow("a Chinese label's second character dropped")
        << QStringList{"手17012921028", "电话+86-23-52970272", "传+86-23-40983788", "邮:rxu@haina.cn"}
        << QStringList{"17012921028", "+86-23-52970272", "+86-23-40983788", "rxu@haina.cn", "", ""};
    QTest::newRow("a Chinese label's second character dropped before a colon")
        << QStringList{"传:(0574) 5132996"} << QStringList{"", "", "(0574) 5132996", "", "", ""};
    QTest::newRow("a label half lost: 箱：, eb:")
        << QStringList{"箱：guodong.peng@boyuan-media.com.cn", "eb:www.jinqiao.com"}
        << QStringList{"", "", "", "guodong.peng@boyuan-media.com.cn", "", "www.jinqiao.com"};
    // Two misreadings at once: "jinqia0.com" has to be recognised as the site "jinqiao.com" in
    // spite of its 0, and only then is the o before it known to be the @. The 32 before that o
    // stays part of the name.
    QTest::newRow("the site's domain misread in the address")
        << QStringList{"Emai1:shenx32ojinqia0.com", "Web:www.jinqiao.com"}
        << QStringList{"", "", "", "shenx32@jinqiao.com", "", "www.jinqiao.com"};
    QTest::newRow("the @ read as o before the site under a misread label")
        << QStringList{"Email:mingyuan.pengohuaxin-logistics.com.cn", "Meb:www.huaxin-logistics.com.cn"}
        << QStringList{"", "", "", "mingyuan.peng@huaxin-logistics.com.cn", "", "www.huaxin-logistics.com.cn"};
    QTest::newRow("网址址 alone and a small w without a colon")
        << QStringList{"网址址：www.c.com", "w www.d.cn"} << QStringList{"", "", "", "", "", "www.c.com"};
    // The number's form overrules the label: eleven digits starting with 1 go to the mobile field,
    // and the telephone stays empty instead of holding a copy.
    QTest::newRow("a mobile number under 电话 is the mobile")
        << QStringList{"电话：13712345678"} << QStringList{"13712345678", "", "", "", "", ""};
}

void TestFieldRules::readsLabelledLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);
    QList<OcrLine> ocr;
    for (int i = 0; i < lines.size(); ++i)
        ocr.append(Line(lines[i], 100 + 40 * i));
    // The empty second argument means that no name line was found, so these rows test the labelled
    // fields alone.
    const FoundFields fields = FieldRules::Fields(ocr, OcrLine());
    // Must follow the order of the expected column in the data slot, since the loop below pairs
    // the two by position. Each row checks all six, so a value that lands in a wrong field fails
    // as well as a missing one.
    const QList<ScanField> order = {ScanField::Mobile, ScanField::Telephone, ScanField::Fax,
                                    ScanField::Email,  ScanField::Address,   ScanField::Web};
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(Field(fields, order[i]), expected[i]);
}

void TestFieldRules::twoColumnsOnOneLine()
{
    // Two columns that the recogniser put on one line: a wide gap, and labels inside a line.
    const FoundFields fields = FieldRules::Fields({Line(QStringLiteral("M: 13812345678|E: wei@xinghe.com"), 100),
                                                   Line(QStringLiteral("电话：010-88886666 传真：010-88886667"), 140)},
                                                  OcrLine());
    // The first line can be cut at its 130 pixel gap. The second has only an ordinary blank of 10
    // pixels before 传真, so there the label inside the line is what separates the two numbers.
    QCOMPARE(Field(fields, ScanField::Mobile), QStringLiteral("13812345678"));
    QCOMPARE(Field(fields, ScanField::Email), QStringLiteral("wei@xinghe.com"));
    QCOMPARE(Field(fields, ScanField::Telephone), QStringLiteral("010-88886666"));
    QCOMPARE(Field(fields, ScanField::Fax), QStringLiteral("010-88886667"));
}

void TestFieldRules::labelsReadApartFromTheirValues()
{
    // The recogniser may read the column of labels and the column of values as lines of their own,
    // the labels first: each value goes back beside its label.
    QList<OcrLine> labels;
    // Values are appended after all the labels, so a value stands four places behind its label in
    // the list and only the position on the card can pair them.
    QList<OcrLine> values;
    const QStringList texts = {"手机：", "电话：", "传真：", "邮箱："};
    const QStringList numbers = {"138 1234 5678", "010-88886666", "010-88886667", "wei@xinghe.com"};
    for (int i = 0; i < texts.size(); ++i) {
        labels.append(Line(texts[i], 100 + 50 * i));
        OcrLine value = Line(numbers[i], 103 + 50 * i);
        for (OcrWord& w : value.words)
            w.box.translate(120, 0);
        // The line's box was computed from the words before they moved, so it has to be shifted by
        // the same amount or the two would disagree about where the value is. The value then
        // starts at x = 130, right of the label that ends at 64.
        value.box.translate(120, 0);
        values.append(value);
    }
    const FoundFields fields = FieldRules::Fields(labels + values, OcrLine());
    QCOMPARE(Field(fields, ScanField::Mobile), QStringLiteral("138 1234 5678"));
    QCOMPARE(Field(fields, ScanField::Telephone), QStringLiteral("010-88886666"));
    QCOMPARE(Field(fields, ScanField::Fax), QStringLiteral("010-88886667"));
    QCOMPARE(Field(fields, ScanField::Email), QStringLiteral("wei@xinghe.com"));
}

void TestFieldRules::unlabelledValuesByTheirForm()
{
    // Each line must be recognised by its content alone. The stray "i" before the company is
    // dropped, blanks between Chinese words close up, and the English department line must not
    // displace the Chinese title.
    const FoundFields fields = FieldRules::Fields(
        {Line(QStringLiteral("i北京 星河 科技 有限公司"), 40), Line(QStringLiteral("销售 经理"), 140),
         Line(QStringLiteral("13812345678"), 180), Line(QStringLiteral("010-88886666"), 220),
         Line(QStringLiteral("wei@xinghe.com"), 260), Line(QStringLiteral("www.xinghe.com"), 300),
         Line(QStringLiteral("北京市海淀区中关村大街27号"), 340), Line(QStringLiteral("Sales Department"), 380)},
        OcrLine());
    QCOMPARE(Field(fields, ScanField::Company), QStringLiteral("北京星河科技有限公司"));
    QCOMPARE(Field(fields, ScanField::Title), QStringLiteral("销售经理"));
    QCOMPARE(Field(fields, ScanField::Mobile), QStringLiteral("13812345678"));
    QCOMPARE(Field(fields, ScanField::Telephone), QStringLiteral("010-88886666"));
    QCOMPARE(Field(fields, ScanField::Email), QStringLiteral("wei@xinghe.com"));
    QCOMPARE(Field(fields, ScanField::Web), QStringLiteral("www.xinghe.com"));
    QCOMPARE(Field(fields, ScanField::Address), QStringLiteral("北京市海淀区中关村大街27号"));
    // No name line was passed in, and none of the lines may be taken for one. The fax stays empty
    // too: a lone unlabelled number of fixed-line form counts as the telephone.
    QVERIFY(Field(fields, ScanField::Name).isEmpty());
    QVERIFY(Field(fields, ScanField::Fax).isEmpty());
}

void TestFieldRules::nameIsTheTallShortLine()
{
    // The company is set large too, but it is a company; the tallest short line is the name.
    const QList<OcrLine> lines = {Line(QStringLiteral("星河科技有限公司"), 20, 0.95, 60),
                                  Line(QStringLiteral("欧阳娜娜"), 100, 0.95, 80),
                                  Line(QStringLiteral("张三"), 200, 0.95, 30)};
    // Height alone would also work for this list, 80 against 60 and 30; the next check shows that
    // form matters too, since a labelled phone line is the tallest of its list and still gives -1.
    // A caller has to test for -1 before using the result as an index.
    QCOMPARE(FieldRules::NameLineIndex(lines), 1);
    QCOMPARE(FieldRules::NameLineIndex({Line(QStringLiteral("Tel: 010-88886666"), 10)}), -1);
}

void TestFieldRules::titleBesideTheNameStaysApart()
{
    OcrLine line = Line(QStringLiteral("司马光"), 100, 0.95, 80);
    const OcrLine title = Line(QStringLiteral("技术总监"), 130, 0.95, 30);
    // Takes copies of the words, as title is const. They are moved 400 pixels right, from x = 10
    // to 410, clear of the name that ends at 139, and their rows 130 to 159 lie inside the name's
    // 100 to 179, as when both are read as one line.
    for (OcrWord w : title.words) {
        w.box.translate(400, 0);
        line.words.append(w);
    }
    QCOMPARE(FieldRules::NameLineIndex({line}), 0);
    // TallWords divides the line by the height of its words, 80 against 30: the first part is
    // passed on as the name line, the second as an ordinary line. If the line went in undivided,
    // the title's characters would run on into the name.
    const auto [tall, rest] = FieldRules::TallWords(line);
    const FoundFields fields = FieldRules::Fields({rest}, tall);
    QCOMPARE(Field(fields, ScanField::Name), QStringLiteral("司马光"));
    QCOMPARE(Field(fields, ScanField::Title), QStringLiteral("技术总监"));
}

void TestFieldRules::confidenceFollowsWeakestCharacterAndRepairs()
{
    OcrLine weak = Line(QStringLiteral("手机： 138 1234 5678"), 100, 0.96);
    // Word 0 is the label, so word 2 is "1234", part of the value. The mobile's confidence must
    // come out as 41, the least of its words, and not as an average with the words at 0.96.
    weak.words[2].confidence = 0.41;
    const FoundFields fields = FieldRules::Fields(
        {weak, Line(QStringLiteral("电话：O1O-88886666"), 140, 0.97), Line(QStringLiteral("邮箱：a@b.com"), 180, 0.93)},
        OcrLine());
    QCOMPARE(fields[std::size_t(ScanField::Mobile)].confidence, 41.0f);
    // The line was read at 0.97, yet the value had to be repaired from "O1O" to "010", and a
    // repaired value counts as doubtful however sure the reading was. The e-mail below needed no
    // repair and keeps its 93.
    QVERIFY(fields[std::size_t(ScanField::Telephone)].confidence < FieldRules::DoubtfulBelow); // O read as 0
    QCOMPARE(fields[std::size_t(ScanField::Email)].confidence, 93.0f);
}

void TestFieldRules::wholeLinesWithoutWords()
{
    // A recogniser that reads whole lines: the name is still the tall short line, a label's line
    // and its value's line on one row still go together, and the confidences (0 to 1) show as 0 to 100.
    const QList<OcrLine> lines = {
        WholeLine(QStringLiteral("星河科技有限公司"), QRect(20, 20, 400, 40)),
        WholeLine(QStringLiteral("欧阳娜娜"), QRect(20, 100, 240, 80), 0.88),
        WholeLine(QStringLiteral("销售经理"), QRect(20, 200, 120, 30)),
        WholeLine(QStringLiteral("手机："), QRect(20, 260, 80, 30)),
        WholeLine(QStringLiteral("138 1234 5678"), QRect(140, 262, 200, 30), 0.61),
        WholeLine(QStringLiteral("wei@xinghe.com"), QRect(20, 320, 220, 30)),
        WholeLine(QString(), QRect(20, 400, 300, 60)), // a box the page read found no text in
    };
    // The index is checked before it is used: a failing QCOMPARE returns from the test, so takeAt
    // is not reached with -1. The empty box at the end is 60 high but has no text, so it must not
    // be chosen.
    const int name = FieldRules::NameLineIndex(lines);
    QCOMPARE(name, 1);
    // A copy, because takeAt removes the name line from the list. Left in, the name would also be
    // offered to the other fields.
    QList<OcrLine> rest = lines;
    // Without words there are no heights to compare, so the whole line comes back as the tall
    // part; the second part is not used here.
    const OcrLine tall = FieldRules::TallWords(rest.takeAt(name)).first;
    const FoundFields fields = FieldRules::Fields(rest, tall);
    QCOMPARE(Field(fields, ScanField::Name), QStringLiteral("欧阳娜娜"));
    QCOMPARE(fields[std::size_t(ScanField::Name)].confidence, 88.0f);
    QCOMPARE(Field(fields, ScanField::Company), QStringLiteral("星河科技有限公司"));
    QCOMPARE(Field(fields, ScanField::Title), QStringLiteral("销售经理"));
    QCOMPARE(Field(fields, ScanField::Mobile), QStringLiteral("138 1234 5678"));
    // The value's own confidence, 0.61, is what counts; the label on the same row was read at
    // 0.95.
    QCOMPARE(fields[std::size_t(ScanField::Mobile)].confidence, 61.0f);
    QCOMPARE(Field(fields, ScanField::Email), QStringLiteral("wei@xinghe.com"));
    QVERIFY(Field(fields, ScanField::Telephone).isEmpty());
}

void TestFieldRules::titleAndCompanyCutAtABar_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("company");
    QTest::newRow("bar with blanks") << "大客户经理 | 青岛蓝海律师事务所"
                                     << "大客户经理"
                                     << "青岛蓝海律师事务所";
    // The character between title and company is a Chinese one that looks like a bar, so treating
    // all Chinese characters as text would leave it in one of the fields.
    QTest::newRow("bar read as 丨") << "律师丨青岛光华广告有限责任公司"
                                    << "律师"
                                    << "青岛光华广告有限责任公司";
    QTest::newRow("bar read as 」") << "区域销售总监」天津光华数据服务有限公司"
                                    << "区域销售总监"
                                    << "天津光华数据服务有限公司";
    // A 1 directly between Chinese characters is taken for the bar when a title stands before it
    // and a company after it. It must not end up at the end of the title or the start of the
    // company.
    QTest::newRow("bar read as 1") << "合伙人1郑州远景网络科技股份有限公司"
                                   << "合伙人"
                                   << "郑州远景网络科技股份有限公司";
    QTest::newRow("full-width bar, a title of 首席") << "首席执行官｜重庆远景律师事务所"
                                                     << "首席执行官"
                                                     << "重庆远景律师事务所";
}

void TestFieldRules::titleAndCompanyCutAtABar()
{
    // A title and its company set on one line with a bar between them: two fields, no bar in either.
    QFETCH(QString, line);
    QFETCH(QString, title);
    QFETCH(QString, company);
    // WholeLine keeps the bar as a character in the text. Line would split at "|" and the first
    // row would test a wide gap instead.
    const QList<OcrLine> lines = {
        WholeLine(line, QRect(20, 140, 700, 28)),
        WholeLine(QStringLiteral("手机：13812345678"), QRect(20, 260, 400, 28)),
    };
    const OcrLine name = WholeLine(QStringLiteral("冯海峰"), QRect(20, 40, 200, 60));
    const FoundFields fields = FieldRules::Fields(lines, name);
    QCOMPARE(Field(fields, ScanField::Title), title);
    QCOMPARE(Field(fields, ScanField::Company), company);
    QCOMPARE(Field(fields, ScanField::Mobile), QStringLiteral("13812345678"));
}

void TestFieldRules::companyByItsLastWord_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("address");
    QTest::newRow("trade, no legal form") << "合肥中联数据服务"
                                          << "合肥中联数据服务"
                                          << ""
                                          << "";
    // The trade is itself read as separate words, so the blanks have to be closed before the end
    // of the line is compared.
    QTest::newRow("another trade") << "郑州 九州 生物 医药"
                                   << "郑州九州生物医药"
                                   << ""
                                   << "";
    // Has the name of a building that could pass for a company, but the street number 849号 and the
    // floor 26层 make the whole line an address, and the company must stay empty.
    QTest::newRow("a body in an address") << "重庆市和平区天府大道849号国际金融中心26层"
                                          << ""
                                          << ""
                                          << "重庆市和平区天府大道849号国际金融中心26层";
    // The trade word 设计 is followed by 师, which makes it a person's post, so the title has to win
    // over the company.
    QTest::newRow("a title ending in a trade") << "高级平面设计师"
                                               << ""
                                               << "高级平面设计师"
                                               << "";
    // Nothing stands before the trade words that could name a company, so all three fields stay
    // empty.
    QTest::newRow("too short for a name") << "网络科技"
                                          << ""
                                          << ""
                                          << "";
}

void TestFieldRules::companyByItsLastWord()
{
    // An unlabelled line is a company when it ends in a trade (the legal form left off), not
    // when a house number makes it an address.
    QFETCH(QString, line);
    QFETCH(QString, company);
    QFETCH(QString, title);
    QFETCH(QString, address);
    const FoundFields fields = FieldRules::Fields({Line(line, 140), Line(QStringLiteral("13812345678"), 200)},
                                                  Line(QStringLiteral("冯海峰"), 40, 0.95, 60));
    QCOMPARE(Field(fields, ScanField::Company), company);
    QCOMPARE(Field(fields, ScanField::Title), title);
    QCOMPARE(Field(fields, ScanField::Address), address);
    QCOMPARE(Field(fields, ScanField::Mobile), QStringLiteral("13812345678"));
}

void TestFieldRules::phoneAfterALostLabel_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("telephone");
    QTest::addColumn<QString>("fax");
    QTest::addColumn<int>("guessed"); // the field filled after the lost label, -1 for none
    // The telephone has its own label, which leaves the fax as the empty phone field, so the
    // number behind the specks goes there.
    QTest::newRow("fax label read as specks")
        << QStringList{"手机 17012921028", "电话 +86-23-52970272", "4% H +86-23-40983788"} << "+86-23-52970272"
        << "+86-23-40983788" << int(ScanField::Fax);
    // The fax label comes on a later line than the number with the lost label. The labelled lines
    // must therefore be settled before the leftover number is placed, so that it goes to the
    // telephone.
    QTest::newRow("telephone label lost, fax labelled")
        << QStringList{"手机 17012921028", "%I 0574-3488790", "传真 (0574) 5132996"} << "0574-3488790"
        << "(0574) 5132996" << int(ScanField::Telephone);
    // The fax is still empty and the number has a valid form, but readable words before it say
    // that it belongs to something else, so it is dropped and not guessed.
    QTest::newRow("words before a number are no label")
        << QStringList{"手机 17012921028", "电话 0574-3488790", "Sales Dept 0574-3488799"} << "0574-3488790"
        << "" << -1;
}

void TestFieldRules::phoneAfterALostLabel()
{
    // A phone's label misread to specks: the number fills the phone field still empty, as doubtful.
    QFETCH(QStringList, lines);
    QFETCH(QString, telephone);
    QFETCH(QString, fax);
    QFETCH(int, guessed);
    QList<OcrLine> read;
    for (const QString& text : lines)
        read.append(Line(text, 100 + int(read.size()) * 40));
    const FoundFields fields = FieldRules::Fields(read, Line(QStringLiteral("冯海峰"), 40, 0.95, 60));
    QCOMPARE(Field(fields, ScanField::Mobile), QStringLiteral("17012921028"));
    QCOMPARE(Field(fields, ScanField::Telephone), telephone);
    QCOMPARE(Field(fields, ScanField::Fax), fax);
    // The words were read at 0.95, so a value below the limit shows that the guess itself lowered
    // the confidence. Rows with -1 have no guessed field and must skip this, as -1 is no valid
    // index.
    if (guessed >= 0)
        QVERIFY(fields[std::size_t(guessed)].confidence < FieldRules::DoubtfulBelow);
}

void TestFieldRules::chineseTitleBeforeEnglish_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("title");
    // The Chinese title must replace the English one already found, while the next row checks that
    // a later English title does not replace the Chinese one.
    QTest::newRow("English read first") << QStringList{"CEO", "首席执行官"} << "首席执行官";
    QTest::newRow("Chinese read first") << QStringList{"首席执行官", "CEO"} << "首席执行官";
    QTest::newRow("English only") << QStringList{"Sales Manager"} << "Sales Manager";
    // Between two Chinese titles the order read decides, so the preference for Chinese must not
    // let the second one overwrite the first.
    QTest::newRow("two Chinese: the first") << QStringList{"销售经理", "部门主管"} << "销售经理";
}

void TestFieldRules::chineseTitleBeforeEnglish()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, title);
    QList<OcrLine> read;
    for (const QString& text : lines)
        read.append(Line(text, 100 + int(read.size()) * 40));
    QCOMPARE(Field(FieldRules::Fields(read, Line(QStringLiteral("冯海峰"), 40, 0.95, 60)), ScanField::Title), title);
}

void TestFieldRules::fillsTheRecordMembers()
{
    FoundFields fields;
    // The values stand in the order of the ScanField numbers, because the loop below stores them
    // by index. A field added to or moved within that enumeration needs the same change here, or
    // values[i] is the wrong entry or past the end.
    const QStringList values = {"欧阳娜娜",      "销售经理",     "星河科技有限公司", "13812345678",
                                "010-88886666",  "010-88886667", "na@xinghe.com",    "北京市海淀区中关村大街27号",
                                "www.xinghe.com"};
    for (int i = 0; i < ScanFieldCount; ++i)
        fields[std::size_t(i)].value = values[i];
    TmsVCard card;
    FieldRules::FillCard(fields, card);
    // Members that can hold Chinese are kept as GBK bytes and are decoded before comparing;
    // numbers, e-mail and web address are plain ASCII and are compared as bytes.
    QCOMPARE(Gbk::toUnicode(card.Identification.FormattedName), values[0]);
    // The single name field fills three members: the full name as it stands, and its two halves as
    // SplitName cuts them, here after the compound family name.
    QCOMPARE(Gbk::toUnicode(card.Identification.Name.FamilyName), QStringLiteral("欧阳"));
    QCOMPARE(Gbk::toUnicode(card.Identification.Name.GivenName), QStringLiteral("娜娜"));
    QCOMPARE(Gbk::toUnicode(card.BusinessInfo.Title), values[1]);
    QCOMPARE(Gbk::toUnicode(card.BusinessInfo.Company.Name), values[2]);
    // The slots are fixed by the kind of number and not filled one after another: mobile in
    // Phone1, telephone in Phone4, fax in Phone5. Moving one would put it where the record expects
    // another kind.
    QCOMPARE(card.TelecomInfo.Phone1.Number, QByteArray("13812345678"));
    QCOMPARE(card.TelecomInfo.Phone4.Number, QByteArray("010-88886666"));
    QCOMPARE(card.TelecomInfo.Phone5.Number, QByteArray("010-88886667"));
    QCOMPARE(card.TelecomInfo.Email2.Address, QByteArray("na@xinghe.com"));
    QCOMPARE(Gbk::toUnicode(card.DeliveryInfo.Address2.ExtendedAddress), values[7]);
    QCOMPARE(card.ExplanatoryInfo.URL2, QByteArray("www.xinghe.com"));
    // The editor's kinds: the mobile is CELL, the company e-mail "Company".
    QCOMPARE(card.TelecomInfo.Phone1.Attributes, PhoneSlotKind(0));
    QCOMPARE(card.TelecomInfo.Email2.EmailType, mseCompany);
}

// Makes a main without an application object, so the rules tested here have to work without an
// event loop or a window system.
QTEST_APPLESS_MAIN(TestFieldRules)
#include "tst_fieldrules.moc"
