// The main window at any size from its first one up: the title bar, the navigation column and the
// page control follow the window's edges; on the editor pages the fields grow in width and the
// notes in height too (and the send page's fields), while the labels keep their places.
#include "app/formobn.h"

#include "app/captionedpages.h"
#include "uikit/flattitlebar.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSizeGrip>
#include <QStackedWidget>
#include <QToolButton>

namespace {

// Takes a drag at the window's lower right corner. It draws nothing: at its first size the
// window looks as it always did; the pointer shows the way.
class CornerGrip : public QSizeGrip {
public:
    using QSizeGrip::QSizeGrip;

protected:
    void paintEvent(QPaintEvent*) override {}
};

constexpr int GripSize = 7; // the margin below the page control

} // namespace

void TFormObn::noteStretchingControls()
{
    for (int index = PageBusinessCard; index <= PageExperience; ++index) {
        for (QWidget* control : nbCard->page(index)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QPlainTextEdit*>(control))
                m_stretching.push_back({control, control->geometry(), Stretch::WiderAndTaller});
            else if (qobject_cast<QLineEdit*>(control))
                m_stretching.push_back({control, control->geometry(), Stretch::Wider});
            else if (qobject_cast<QPushButton*>(control)) // "打开" at the end of a web address
                m_stretching.push_back({control, control->geometry(), Stretch::Rightwards});
        }
    }
    // The send page: its three fields wider, the send button along the right edge.
    for (QWidget* control : nbCard->page(PageSendCard)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control))
            m_stretching.push_back({control, control->geometry(), Stretch::Wider});
        else if (qobject_cast<QPushButton*>(control))
            m_stretching.push_back({control, control->geometry(), Stretch::Rightwards});
    }
    m_sizeGrip = new CornerGrip(this);
    m_sizeGrip->setObjectName(QStringLiteral("sizeGrip"));
    m_sizeGrip->resize(GripSize, GripSize);
    layoutForSize();
}

void TFormObn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_sizeGrip)
        layoutForSize();
}

void TFormObn::layoutForSize()
{
    // What the window grew by beyond its first size; every place below is the one at that size.
    const int dx = width() - BaseWidth;
    const int dy = height() - BaseHeight;
    FlatTitlebar1->setGeometry(0, 0, BaseWidth + dx, 28);
    sbclose->move(267 + dx, 3);
    sbhelp->move(244 + dx, 3);
    sbFileMenu->move(200 + dx, 3);
    bsSkinPanel1->resize(70, 426 + dy);
    nbCard->setGeometry(74, 28, 220 + dx, 426 + dy);
    sbQrCode->move(nbCard->width() - 52, 1);
    for (const Stretch& s : m_stretching) {
        switch (s.kind) {
        case Stretch::Wider:
            s.control->resize(s.place.width() + dx, s.place.height());
            break;
        case Stretch::WiderAndTaller:
            s.control->resize(s.place.width() + dx, s.place.height() + dy);
            break;
        case Stretch::Rightwards:
            s.control->move(s.place.x() + dx, s.place.y());
            break;
        }
    }
    m_sizeGrip->move(width() - GripSize, height() - GripSize);
    m_sizeGrip->raise();
}
