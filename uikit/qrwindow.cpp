/*
 * Shows a card as a QR code in a dialog and saves the code as a picture. The dialog keeps its own
 * copy of the card, so the check box can make m_code again at any time; showCode then draws what
 * m_code holds, and saveClick writes that same m_code. Errors from the handlers and from
 * construction end in runGuarded's error box.
 */
#include "uikit/qrwindow.h"

#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "uikit/dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int PreferredSide = 300; // the picture's side when the symbol is small

// The picture is proposed under the card's name; characters no file name holds become "_".
QString ProposedName(const QString& cardName)
{
    // A card named "A/B" is proposed as "A_B的名片.png", an empty name as "名片二维码.png".
    QString fileStem = cardName.isEmpty() ? QStringLiteral("名片二维码") : cardName + QStringLiteral("的名片");
    for (QChar& c : fileStem)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20)
            c = u'_';
    return fileStem + QStringLiteral(".png");
}

QLabel* CentredLabel(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    return label;
}
} // namespace

// Make runs before the body, so a card that fits no symbol throws before any child widget exists.
QrWindow::QrWindow(const TmsVCard& card, QWidget* parent) : QDialog(parent), m_card(card), m_code(CardQr::Make(card))
{
    setObjectName(QStringLiteral("QrWindow"));
    setWindowTitle(QStringLiteral("二维码"));
    // The window deletes itself on close, so it must be created with new and not be used by a kept
    // pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    m_picture = CentredLabel(QString(), "picture", this);
    layout->addWidget(m_picture);
    const QString cardName = Gbk::toUnicode(card.Identification.FormattedName).trimmed();
    m_proposedName = ProposedName(cardName);
    layout->addWidget(CentredLabel(cardName, "name", this));
    m_leftOut = CentredLabel(QString(), "leftOut", this);
    layout->addWidget(m_leftOut);
    auto* row = new QHBoxLayout;
    m_private = new QCheckBox(QStringLiteral("包含私人信息"), this);
    m_private->setObjectName(QStringLiteral("cbPrivate"));
    m_private->setToolTip(QStringLiteral("家庭地址、家庭电话和传真、个人电子邮件、个人备注"));
    row->addWidget(m_private);
    auto* save = new QPushButton(QStringLiteral("保存图片…"), this);
    save->setObjectName(QStringLiteral("save"));
    row->addWidget(save);
    layout->addLayout(row);
    connect(m_private, &QCheckBox::toggled, this, &QrWindow::privateToggled);
    connect(save, &QPushButton::clicked, this, &QrWindow::saveClick);
    showCode();
}

void QrWindow::showCode()
{
    // The minimum wins over the preferred side: a large symbol may come out wider than 300 pixels.
    m_scale = qMax(CardQr::MinimumScale, CardQr::ScaleFor(m_code, PreferredSide));
    m_picture->setPixmap(QPixmap::fromImage(CardQr::ToImage(m_code, m_scale)));
    m_leftOut->setText(m_code.leftOut());
    m_leftOut->setVisible(!m_code.leftOut().isEmpty());
    // A new code can change the picture's size and the note's visibility, so the window is fitted
    // again.
    adjustSize();
}

void QrWindow::privateToggled(bool withPrivate)
{
    runGuarded(this, [this, withPrivate] {
        try {
            // m_code is assigned after Make returns; a throw leaves the old code in place.
            m_code = CardQr::Make(m_card, withPrivate ? CardQr::Fields::WithPrivate : CardQr::Fields::Business);
        } catch (const VelmoraError&) {
            // Too large with the private fields: the business code stays, and so does the box.
            const QSignalBlocker quiet(m_private);
            // With signals on, this would emit toggled and run privateToggled again inside the
            // handler.
            m_private->setChecked(false);
            // Passed on so that runGuarded shows the reason; showCode is skipped because the
            // picture still matches m_code.
            throw;
        }
        showCode();
    });
}

void QrWindow::saveClick()
{
    runGuarded(this, [this] {
        const QString path = Dialogs::instance().saveFileName(this, {QStringLiteral("保存图片"),
                                                                     QStringLiteral("PNG 图片|*.png|SVG 图片|*.svg"),
                                                                     QStringLiteral("png"), QString(), m_proposedName});
        // An empty path means the dialog was cancelled. The width handed over is that of the
        // picture on screen.
        if (!path.isEmpty())
            CardQr::Save(m_code, path, m_picture->pixmap().width());
    });
}

void ShowQrWindow(const TmsVCard& card, QWidget* parent)
{
    // The constructor can throw, so it stands inside the guard, and the error box is placed over
    // parent.
    runGuarded(parent, [&] {
        auto* window = new QrWindow(card, parent);
        window->show();
        window->raise();
    });
}
