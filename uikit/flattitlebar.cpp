/*
 * Paints a caption strip and turns a left-button drag on it into a move of the whole window. A
 * press first offers the move to the window system; only when that is refused do the move and
 * release handlers carry the drag, using the positions stored at the press. The caption's colour
 * is worked out at each paint, so a change of activation needs just a repaint.
 */
#include "uikit/flattitlebar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

FlatTitleBar::FlatTitleBar(QWidget* parent) : QWidget(parent)
{
    // A QWidget subclass does not get its style sheet background painted without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
}

void FlatTitleBar::setCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

QColor FlatTitleBar::captionColor() const
{
    return isActiveWindow() ? activeCaptionColor() : inactiveCaptionColor();
}

bool FlatTitleBar::event(QEvent* event)
{
    // QWidget forwards the window's activation to its children; repaint in the new colour.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        update();
    return QWidget::event(event);
}

void FlatTitleBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QFont f = font();
    f.setBold(true);
    painter.setFont(f);
    painter.setPen(captionColor());
    painter.drawText(rect().adjusted(8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, m_caption);
}

void FlatTitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    QWidget* top = window();
    // A window manager moves the window itself (and knows about screen edges and snapping);
    // without one (bare X server, offscreen) the move is ours.
    QWindow* handle = top->windowHandle();
    // Once the system takes the move, m_dragging stays false and later mouse events go to the base
    // class.
    if (handle && handle->startSystemMove()) {
        event->accept();
        return;
    }
    m_dragging = true;
    m_pressGlobal = event->globalPosition().toPoint();
    m_windowAtPress = top->pos();
    event->accept();
}

void FlatTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // The offset is measured from the press: with the window at (400, 280) and a press at (500,
    // 300), a pointer at (520, 310) puts it at (420, 290). Global positions are needed because
    // local ones shift as the window moves.
    window()->move(m_windowAtPress + (event->globalPosition().toPoint() - m_pressGlobal));
    event->accept();
}

void FlatTitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
