/*
 * Shows a card's QR code in a small window and saves it as a picture. The constructor encodes the
 * card once into m_code, and the picture, the note on what was left out and the saved file all
 * come from that one result. ShowQrWindow wraps the construction in runGuarded, so an encoding
 * error ends in the error box and no window appears.
 */
#include "uikit/qrwindow.h"

#include "cardrecord/gbk.h"
#include "uikit/dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int PreferredSide = 300; // the picture's side when the symbol is small
} // namespace

QrWindow::QrWindow(const TmsVCard& card, QWidget* parent) : QDialog(parent), m_code(CardQr::Make(card))
{
    setObjectName(QStringLiteral("QrWindow"));
    setWindowTitle(QStringLiteral("二维码"));
    // The window deletes itself on closing, so it must be created with new, as ShowQrWindow does,
    // and its pointer not kept afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // MinimumScale wins over PreferredSide: a dense symbol gets a larger picture rather than
    // modules too small to scan.
    m_scale = qMax(CardQr::MinimumScale, CardQr::ScaleFor(m_code, PreferredSide));
    auto* layout = new QVBoxLayout(this);
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("picture"));
    m_picture->setPixmap(QPixmap::fromImage(CardQr::ToImage(m_code, m_scale)));
    m_picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_picture);
    // Trimming makes a name of blanks count as empty, so the general file name is used.
    const QString cardName = Gbk::toUnicode(card.Identification.FormattedName).trimmed();
    // The picture is proposed under the card's name; characters no file name holds become "_".
    QString fileStem = cardName.isEmpty() ? QStringLiteral("名片二维码") : cardName + QStringLiteral("的名片");
    // A slash left in would be read as a folder: "A/B" is proposed as "A_B的名片.png".
    for (QChar& c : fileStem)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20)
            c = u'_';
    m_proposedName = fileStem + QStringLiteral(".png");
    auto* name = new QLabel(cardName, this);
    name->setObjectName(QStringLiteral("name"));
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    if (!m_code.leftOut().isEmpty()) {
        auto* note = new QLabel(m_code.leftOut(), this);
        note->setObjectName(QStringLiteral("leftOut"));
        note->setAlignment(Qt::AlignCenter);
        layout->addWidget(note);
    }
    auto* save = new QPushButton(QStringLiteral("保存图片…"), this);
    save->setObjectName(QStringLiteral("save"));
    layout->addWidget(save, 0, Qt::AlignCenter);
    connect(save, &QPushButton::clicked, this, &QrWindow::saveClick);
}

void QrWindow::saveClick()
{
    runGuarded(this, [this] {
        const QString path = Dialogs::instance().saveFileName(this, {QStringLiteral("保存图片"),
                                                                     QStringLiteral("PNG 图片|*.png|SVG 图片|*.svg"),
                                                                     QStringLiteral("png"), QString(), m_proposedName});
        // An empty path means the dialog was cancelled. The width passed on is that of the picture
        // on screen, in pixels.
        if (!path.isEmpty())
            CardQr::Save(m_code, path, m_picture->pixmap().width());
    });
}

void ShowQrWindow(const TmsVCard& card, QWidget* parent)
{
    runGuarded(parent, [&] {
        auto* window = new QrWindow(card, parent);
        window->show();
        window->raise();
    });
}
