#include "app/contactdetail.h"

#include "cardbox/collection.h"
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcard.h"
#include "cardrecord/vcardexchange.h"

#include <QFile>
#include <QImage>
#include <QTextBrowser>
#include <QUrl>

#include <array>
#include <utility>

namespace {

// Properties a person knows by these words; any other shows its own name.
const std::array<std::pair<const char*, const char*>, 19> PropertyWords{{
    {"BDAY", "生日"}, {"ANNIVERSARY", "纪念日"}, {"NICKNAME", "昵称"}, {"X-WECHAT", "微信"},
    {"X-QQ", "QQ"},   {"IMPP", "即时通讯"},      {"TEL", "电话"},      {"EMAIL", "电子邮件"},
    {"ADR", "地址"},  {"URL", "网址"},           {"NOTE", "备注"},     {"X-SOCIALPROFILE", "社交账号"},
    {"ORG", "单位"},  {"TITLE", "职务"},         {"ROLE", "角色"},     {"GENDER", "性别"},
    {"LOGO", "标志"}, {"GEO", "位置"},           {"TZ", "时区"},
}};

// Apple's built-in labels, as its address book shows them in Chinese.
const std::array<std::pair<const char*, const char*>, 8> LabelWords{{
    {"Other", "其他"},
    {"HomePage", "主页"},
    {"Mobile", "手机"},
    {"Home", "住宅"},
    {"Work", "工作"},
    {"Main", "主要"},
    {"Assistant", "助理"},
    {"Anniversary", "纪念日"},
}};

// What the source carries for itself, not for the person: never shown.
bool bookkeeping(const QString& name)
{
    static const QStringList names{QStringLiteral("VERSION"), QStringLiteral("PRODID"),     QStringLiteral("UID"),
                                   QStringLiteral("REV"),     QStringLiteral("CATEGORIES"), QStringLiteral("X-ABADR"),
                                   QStringLiteral("X-ABUID"), QStringLiteral("PHOTO")};
    return names.contains(name.toUpper());
}

template <size_t N> QString wordFor(const std::array<std::pair<const char*, const char*>, N>& words, const QString& key)
{
    for (const auto& [word, chinese] : words)
        if (key.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(chinese);
    return key;
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
}

QString row(const QString& label, const QString& value)
{
    return QStringLiteral("<tr><td style=\"color:#555; padding-right:10px\">%1</td><td>%2</td></tr>")
        .arg(escaped(label), escaped(value));
}

QString section(const QString& title, const QString& rows)
{
    if (rows.isEmpty())
        return {};
    return QStringLiteral("<h4 style=\"margin-top:10px; margin-bottom:2px\">%1</h4><table>%2</table>")
        .arg(escaped(title), rows);
}

// The label of a kept property: its name in words, then its group label and its types.
QString keptLabel(const VCard::KeptProperty& property)
{
    QString label = wordFor(PropertyWords, property.name);
    // WeChat and QQ by their names, as people know them.
    if (property.service.compare(QLatin1String("WeChat"), Qt::CaseInsensitive) == 0 ||
        property.service.compare(QLatin1String("weixin"), Qt::CaseInsensitive) == 0)
        label = QStringLiteral("微信");
    else if (property.service.compare(QLatin1String("QQ"), Qt::CaseInsensitive) == 0)
        label = QStringLiteral("QQ");
    else if (!property.service.isEmpty())
        label += QStringLiteral("（%1）").arg(property.service);
    QStringList details;
    if (!property.label.isEmpty())
        details << wordFor(LabelWords, property.label);
    for (const QString& type : property.types)
        if (type.compare(QLatin1String("pref"), Qt::CaseInsensitive) != 0 &&
            type.compare(QLatin1String("INTERNET"), Qt::CaseInsensitive) != 0 &&
            type.compare(QLatin1String("VOICE"), Qt::CaseInsensitive) != 0)
            details << type.toLower();
    if (!details.isEmpty())
        label += QStringLiteral("（%1）").arg(details.join(QStringLiteral("，")));
    return label;
}

QString cardRows(const QString& path)
{
    TmsVCard card = ReadCardFile(path);
    QString rows;
    for (const CardFieldSpec& field : CardFieldRegistry()) {
        QString value;
        if (field.text)
            value = Gbk::toUnicode(*field.text(card)).trimmed();
        else if (field.lines)
            for (const QByteArray& line : *field.lines(card))
                value += (value.isEmpty() ? QString() : QStringLiteral("\n")) + Gbk::toUnicode(line);
        if (value.isEmpty() || (field.web && value == QLatin1String(WebPlaceholder)))
            continue;
        rows += row(QString::fromUtf8(field.label), value);
    }
    return rows;
}

// The photo first, as a picture; every other kept property a row.
QString keptRows(QTextBrowser& view, const QByteArray& vcard, QString& photo)
{
    QString rows;
    for (const VCard::KeptProperty& property : VCard::KeptProperties(vcard)) {
        if (property.name.compare(QLatin1String("PHOTO"), Qt::CaseInsensitive) == 0) {
            const QImage image = QImage::fromData(property.data);
            if (image.isNull()) {
                rows += row(QStringLiteral("照片"), QStringLiteral("无法显示：不是可以读取的图片"));
                continue;
            }
            view.document()->addResource(QTextDocument::ImageResource, QUrl(QLatin1String(ContactDetail::PhotoUrl)),
                                         image);
            // A phone's photo is often tiny: shown at a size one recognises a face at.
            const int side = 72;
            photo = QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%3\" style=\"float:right\">")
                        .arg(QLatin1String(ContactDetail::PhotoUrl))
                        .arg(image.width() >= image.height() ? side : side * image.width() / image.height())
                        .arg(image.height() >= image.width() ? side : side * image.height() / image.width());
            continue;
        }
        if (bookkeeping(property.name))
            continue;
        const QString value =
            property.data.isEmpty() ? property.value : QStringLiteral("（%1 字节的数据）").arg(property.data.size());
        rows += row(keptLabel(property), value);
    }
    return rows;
}

QString scanPicture(QTextBrowser& view, const QString& picturePath)
{
    if (picturePath.isEmpty())
        return {};
    const QImage image(picturePath);
    if (image.isNull())
        return section(QStringLiteral("扫描的名片"),
                       row(QStringLiteral("图片"), QStringLiteral("无法读取：%1").arg(picturePath)));
    view.document()->addResource(QTextDocument::ImageResource, QUrl(QLatin1String(ContactDetail::ScanUrl)), image);
    return QStringLiteral(
               "<h4 style=\"margin-top:10px; margin-bottom:2px\">扫描的名片</h4><img src=\"%1\" width=\"%2\">")
        .arg(QLatin1String(ContactDetail::ScanUrl))
        .arg(qMin(image.width(), 320));
}

void reset(QTextBrowser& view)
{
    view.clear();
    view.document()->clear();
}

} // namespace

namespace ContactDetail {

void Show(QTextBrowser& view, CardCollection& collection, int at)
{
    reset(view);
    const CollectionRow& card = collection.rows()[size_t(at)];
    const QString heading = QStringLiteral("<h3 style=\"margin-bottom:2px\">%1</h3>")
                                .arg(escaped(card.readable() ? card.name() : card.file));
    if (!card.readable()) {
        view.setHtml(heading + section(QStringLiteral("无法读取"), row(card.file, card.error())));
        return;
    }
    QString fields;
    try {
        fields = cardRows(collection.pathOf(at));
    } catch (const VelmoraError& e) {
        fields = row(QStringLiteral("无法读取"), e.text());
    }
    CardStore& store = collection.store();
    const KeptContact kept = store.kept(card.file);
    QString photo;
    const QString keptPart = keptRows(view, kept.vcard, photo);
    const QStringList groups = store.categoriesOf(card.file);
    QString origins;
    for (const CardOrigin& origin : kept.origins)
        origins += QStringLiteral("<li>%1</li>").arg(escaped(origin.describe()));
    QString html = photo + heading + section(QStringLiteral("名片"), fields) +
                   section(QStringLiteral("来源中的其他内容"), keptPart);
    if (!groups.isEmpty())
        html +=
            QStringLiteral("<h4 style=\"margin-top:10px; margin-bottom:2px\">分组</h4><p style=\"margin-top:0\">%1</p>")
                .arg(escaped(groups.join(QStringLiteral("、"))));
    if (!origins.isEmpty())
        html += QStringLiteral(
                    "<h4 style=\"margin-top:10px; margin-bottom:2px\">来自</h4><ul style=\"margin-top:0\">%1</ul>")
                    .arg(origins);
    html += scanPicture(view, store.pictureOf(card.file));
    view.setHtml(html);
}

void ShowNothing(QTextBrowser& view, const QString& text)
{
    reset(view);
    view.setHtml(QStringLiteral("<p style=\"color:#777\">%1</p>").arg(escaped(text)));
}

} // namespace ContactDetail
