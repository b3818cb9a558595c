#include "cardprint/cardpage.h"

#include "cardprint/cjkfont.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "qrcode/cardqr.h"

#include <QRegularExpression>

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QStringList>
#include <optional>
#include <vector>

namespace {

// The card is laid out in tenths of a millimetre, so that font sizes are whole pixels of it.
constexpr int Unit = 10;
constexpr int Width = int(CardPage::CardWidthMm) * Unit;
constexpr int Height = int(CardPage::CardHeightMm) * Unit;
constexpr int Pad = 50;             // white inside the cut line
constexpr int QrSide = 220;         // the QR code's side at most
constexpr int QrGap = 30;           // between the contacts and the QR code: more than its quiet zone
constexpr int LargestContact = 26;  // 2.6 mm, about 7.5 pt
constexpr int SmallestContact = 19; // 1.9 mm, about 5.5 pt: still legible on paper

const QColor Ink(34, 34, 34);
const QColor Muted(110, 110, 110);
const QColor Accent(0, 96, 48); // the programs' green
const QColor CutLine(170, 170, 170);

QString Shown(const QByteArray& gbk)
{
    return Gbk::toUnicode(gbk).simplified();
}

bool IsLatin(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

class Fonts {
public:
    Fonts() : m_family(CjkFontFamily()) {}

    QFont make(int pixels, bool bold = false) const
    {
        QFont font(m_family);
        font.setPixelSize(pixels);
        font.setBold(bold);
        // Paper metrics, not the screen's: the widths measured are the widths printed.
        font.setHintingPreference(QFont::PreferNoHinting);
        return font;
    }

private:
    QString m_family;
};

// A line of text in the font it is drawn in.
struct Line {
    QFont font;
    QString text;
};

// The text in font, made smaller down to smallest pixels while it is too wide, then cut short with
// "…" if it still is.
Line Fitted(const QString& text, QFont font, int smallest, qreal width)
{
    while (font.pixelSize() > smallest && QFontMetricsF(font).horizontalAdvance(text) > width)
        font.setPixelSize(font.pixelSize() - 1);
    return {font, QFontMetricsF(font).elidedText(text, Qt::ElideRight, width)};
}

struct Contact {
    QString label;
    QString value;
    bool phone = false; // short: a column of phones leaves the other for the long addresses
};

// What the card tells of how to reach its owner, in the order it is printed: the phones (mobile and
// business first), the e-mail addresses, the company address and the web sites.
std::vector<Contact> ContactsOf(const TmsVCard& card)
{
    TmsVCard fields = card; // the registry hands out fields of a card it may change
    std::vector<Contact> contacts;
    const auto add = [&](const char* key) {
        const CardFieldSpec* spec = FindCardField(QString::fromLatin1(key));
        const QByteArray& value = *spec->text(fields);
        if (!(spec->web ? IsWebAddress(value) : !value.trimmed().isEmpty()))
            return;
        QString shown = Shown(value);
        // A printed card gives a web address as people type it: without "http://".
        if (spec->web)
            shown.remove(QRegularExpression(QStringLiteral("^https?://"), QRegularExpression::CaseInsensitiveOption));
        contacts.push_back({QString::fromUtf8(spec->label), shown, QByteArrayView(key).contains("Phone")});
    };
    for (const char* key : {"TelecomInfo.Phone1.Number", "TelecomInfo.Phone4.Number", "TelecomInfo.Phone5.Number",
                            "TelecomInfo.Phone2.Number", "TelecomInfo.Phone3.Number", "TelecomInfo.Email2.Address",
                            "TelecomInfo.Email1.Address"})
        add(key);
    const QString address = Shown(ComposedAddress(card.DeliveryInfo.Address2));
    if (!address.isEmpty())
        contacts.push_back({QStringLiteral("公司地址"), address});
    for (const char* key : {"ExplanatoryInfo.URL2", "ExplanatoryInfo.URL1"})
        add(key);
    return contacts;
}

// The card's QR code, unless it is too large for any symbol.
std::optional<CardQr::Code> CodeOf(const TmsVCard& card)
{
    try {
        return CardQr::Make(card);
    } catch (const VelmoraError&) {
        return std::nullopt;
    }
}

// The dark modules as one path of rows of squares, filled at once so that no seams show.
void DrawCode(QPainter& painter, const CardQr::Code& code, const QRectF& box)
{
    const qreal module = box.width() / code.width;
    QPainterPath path;
    for (int y = 0; y < code.width; ++y) {
        for (int x = 0; x < code.width;) {
            if (!code.isDark(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < code.width && code.isDark(end, y))
                ++end;
            path.addRect(QRectF(box.left() + x * module, box.top() + y * module, (end - x) * module, module));
            x = end;
        }
    }
    path.setFillRule(Qt::WindingFill);
    painter.fillPath(path, Qt::black);
}

// Draws the card in tenths of a millimetre, its top left corner at the origin.
class CardPainter {
public:
    CardPainter(QPainter& painter, const TmsVCard& card, const CardPage::Options& options)
        : m_painter(painter), m_card(card), m_options(options)
    {
    }

    void draw()
    {
        drawCutLine();
        std::vector<Contact> contacts = ContactsOf(m_card);
        const qreal headingEnd = drawHeading();
        if (headingEnd == Pad && contacts.empty())
            return; // an empty card: nothing to say, not even a QR code
        qreal top = Pad;
        if (headingEnd > Pad) {
            const qreal ruleY = headingEnd + 20;
            m_painter.setPen(QPen(Accent, 3, Qt::SolidLine, Qt::FlatCap));
            m_painter.drawLine(QPointF(Pad, ruleY), QPointF(Width - Pad, ruleY));
            top = ruleY + 25;
        }
        drawContacts(top, std::move(contacts));
    }

private:
    void text(const Line& line, const QColor& color, qreal x, qreal baseline)
    {
        if (line.text.isEmpty())
            return;
        m_painter.setFont(line.font);
        m_painter.setPen(color);
        m_painter.drawText(QPointF(x, baseline), line.text);
    }

    void drawCutLine()
    {
        m_painter.setPen(QPen(CutLine, 2));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawRect(QRectF(1, 1, Width - 2, Height - 2));
    }

    // The name, the department and title, and the company; gives where they end (Pad: none there).
    qreal drawHeading()
    {
        const qreal width = Width - 2 * Pad;
        qreal y = Pad;
        const auto place = [&](const Line& line, const QColor& color, qreal before) {
            if (line.text.isEmpty())
                return;
            const QFontMetricsF metrics(line.font);
            y += y > Pad ? before : 0;
            text(line, color, Pad, y + metrics.ascent());
            y += metrics.ascent() + metrics.descent();
        };
        place(Fitted(CardPage::CardName(m_card), m_fonts.make(64, true), 40, width), Ink, 0);
        // The department (the second part of ORG in the field registry) and the title.
        QStringList role;
        TmsVCard fields = m_card; // the registry's accessors give a card's fields to change as well
        for (const CardFieldSpec& field : CardFieldRegistry())
            if (field.vcard && QByteArrayView(field.vcard) == "ORG" && field.component == 1 &&
                !Shown(*field.text(fields)).isEmpty())
                role.append(Shown(*field.text(fields)));
        if (!Shown(m_card.BusinessInfo.Title).isEmpty())
            role.append(Shown(m_card.BusinessInfo.Title));
        place(Fitted(role.join(QStringLiteral("  ")), m_fonts.make(30), 22, width), Muted, 12);
        place(Fitted(Shown(m_card.BusinessInfo.Company.Name), m_fonts.make(32, true), 22, width), Accent, 14);
        return y;
    }

    // The contacts at the bottom left and the QR code at the bottom right, below top.
    void drawContacts(qreal top, std::vector<Contact> contacts)
    {
        const qreal bottom = Height - Pad;
        qreal right = Width - Pad;
        // More contacts than fit under one another at the smallest size go two to a line, and the
        // code gives them room: its modules as fine as a print still scans.
        const bool crowded = contacts.size() * SmallestContact * 1.45 > bottom - top;
        if (m_options.qrCode) {
            if (const std::optional<CardQr::Code> code = CodeOf(m_card)) {
                qreal side = qMin<qreal>(QrSide, bottom - top);
                if (crowded)
                    side = qMin(side, code->width * CardPage::SmallestModuleMm * Unit + 1);
                if (side / code->width >= CardPage::SmallestModuleMm * Unit) {
                    DrawCode(m_painter, *code, QRectF(Width - Pad - side, bottom - side, side, side));
                    right = Width - Pad - side - QrGap;
                }
            }
        }
        if (contacts.empty())
            return;
        int pixels = LargestContact;
        const auto lineHeight = [&] { return pixels * 1.45; };
        while (pixels > SmallestContact && contacts.size() * lineHeight() > bottom - top)
            --pixels;
        // Still too many: two to a line, before anything is left out.
        const size_t fitting = size_t(qMax<qreal>(0, bottom - top) / lineHeight());
        const int columns = contacts.size() > fitting ? 2 : 1;
        // What does not fit even then is left out, the least needed (at the end) first.
        contacts.resize(qMin(contacts.size(), fitting * size_t(columns)));
        // The phones in the first column when the others fit in the second, else half and half.
        const size_t phones =
            size_t(std::count_if(contacts.begin(), contacts.end(), [](const Contact& c) { return c.phone; }));
        const size_t rows = columns == 2 && phones <= fitting && contacts.size() - phones <= fitting
                                ? phones
                                : (contacts.size() + size_t(columns) - 1) / size_t(columns);
        const QFont font = m_fonts.make(pixels);
        const QFontMetricsF metrics(font);
        // Each column as wide as it needs, the last one taking what is left: the phones are short,
        // the addresses long.
        const auto naturalWidth = [&](size_t first, size_t end) {
            qreal label = 0;
            qreal value = 0;
            for (size_t i = first; i < end; ++i) {
                label = qMax(label, metrics.horizontalAdvance(contacts[i].label));
                value = qMax(value, metrics.horizontalAdvance(contacts[i].value));
            }
            return label + 15 + value;
        };
        qreal left = Pad;
        for (int c = 0; c < columns; ++c) {
            const size_t first = size_t(c) * rows;
            const size_t end = c + 1 == columns ? contacts.size() : qMin(contacts.size(), first + rows);
            const bool last = c + 1 == columns;
            const qreal columnRight = last ? right : qMin(left + naturalWidth(first, end), (Pad + right) / 2) + 4;
            drawColumn(font, lineHeight(), fitting, left, columnRight,
                       std::vector<Contact>(contacts.begin() + qsizetype(first), contacts.begin() + qsizetype(end)));
            left = columnRight + 12;
        }
    }

    // One column of contacts from left to right, at the bottom; a value too long for it goes on on
    // a second line while there are lines to spare (maxLines), before it is cut short.
    void drawColumn(const QFont& font, qreal lineHeight, size_t maxLines, qreal left, qreal right,
                    const std::vector<Contact>& contacts)
    {
        const QFontMetricsF metrics(font);
        qreal labelWidth = 0;
        for (const Contact& contact : contacts)
            labelWidth = qMax(labelWidth, metrics.horizontalAdvance(contact.label));
        const qreal valueX = left + labelWidth + 15;
        const qreal width = right - valueX;
        std::vector<Contact> lines;
        size_t spare = maxLines > contacts.size() ? maxLines - contacts.size() : 0;
        for (const Contact& contact : contacts) {
            QString value = contact.value;
            if (spare > 0 && metrics.horizontalAdvance(value) > width) {
                qsizetype cut = value.size();
                while (cut > 1 && metrics.horizontalAdvance(value.left(cut)) > width)
                    --cut;
                // After a dot, an "@" or a hyphen when one is near: "velmora." / "example".
                for (qsizetype at = cut; at > cut - 8 && at > 1; --at)
                    if (value[at - 1] == u'.' || value[at - 1] == u'@' || value[at - 1] == u'-') {
                        cut = at;
                        break;
                    }
                lines.push_back({contact.label, value.left(cut)});
                value = value.mid(cut);
                --spare;
                lines.push_back({QString(), value});
                continue;
            }
            lines.push_back({contact.label, value});
        }
        qreal lineTop = Height - Pad - lines.size() * lineHeight;
        for (const Contact& line : lines) {
            const qreal baseline = lineTop + (lineHeight - metrics.height()) / 2 + metrics.ascent();
            text({font, line.label}, Muted, left, baseline);
            text({font, metrics.elidedText(line.value, Qt::ElideRight, width)}, Ink, valueX, baseline);
            lineTop += lineHeight;
        }
    }

    QPainter& m_painter;
    const TmsVCard& m_card;
    const CardPage::Options& m_options;
    Fonts m_fonts;
};

} // namespace

namespace CardPage {

QString CardName(const TmsVCard& card)
{
    const QString formatted = Shown(card.Identification.FormattedName);
    if (!formatted.isEmpty())
        return formatted;
    const QString family = Shown(card.Identification.Name.FamilyName);
    const QString given = Shown(card.Identification.Name.GivenName);
    if (!family.isEmpty() && !given.isEmpty() && IsLatin(family) && IsLatin(given))
        return given + QLatin1Char(' ') + family;
    return family + given;
}

QRectF CardRect(const QRectF& page, qreal dotsPerMm)
{
    const QSizeF size(CardWidthMm * dotsPerMm, CardHeightMm * dotsPerMm);
    const qreal top = qMax<qreal>(0, qMin(TopMarginMm * dotsPerMm, (page.height() - size.height()) / 2));
    return QRectF(QPointF(page.center().x() - size.width() / 2, page.top() + top), size);
}

} // namespace CardPage

void DrawCardPage(QPainter& painter, const TmsVCard& card, const QRectF& page, const CardPage::Options& options)
{
    const qreal dotsPerMm = painter.device()->logicalDpiX() / 25.4;
    const QRectF where = CardPage::CardRect(page, dotsPerMm);
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.translate(where.topLeft());
    painter.scale(dotsPerMm / Unit, dotsPerMm / Unit);
    CardPainter(painter, card, options).draw();
    painter.restore();
}

QByteArray CardPdf(const TmsVCard& card, const QString& title, const CardPage::Options& options)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    writer.setResolution(300);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Velmora"));
    QPainter painter;
    if (!painter.begin(&writer))
        throw VelmoraError(QStringLiteral("无法生成 PDF：PDF 绘图没能开始。"));
    DrawCardPage(painter, card, QRectF(0, 0, writer.width(), writer.height()), options);
    if (!painter.end())
        throw VelmoraError(QStringLiteral("无法生成 PDF：PDF 没能写完。"));
    return bytes;
}
