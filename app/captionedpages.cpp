/*
 * Keeps a caption label above a stack of pages and passes page calls on to the stack, whose change
 * signal it repeats as its own.
 */
#include "app/captionedpages.h"

#include <QLabel>
#include <QStackedWidget>

CaptionedPages::CaptionedPages(QWidget* parent)
    : QFrame(parent), m_caption(new QLabel(this)), m_stack(new QStackedWidget(this))
{
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    m_caption->setObjectName(QStringLiteral("caption"));
    m_caption->setAlignment(Qt::AlignCenter);
    connect(m_stack, &QStackedWidget::currentChanged, this, &CaptionedPages::currentChanged);
}

void CaptionedPages::setCaption(const QString& caption)
{
    m_caption->setText(caption);
}

QString CaptionedPages::caption() const
{
    return m_caption->text();
}

int CaptionedPages::currentIndex() const
{
    return m_stack->currentIndex();
}

void CaptionedPages::setCurrentIndex(int index)
{
    m_stack->setCurrentIndex(index);
}

QWidget* CaptionedPages::page(int index) const
{
    return m_stack->widget(index);
}

int CaptionedPages::count() const
{
    return m_stack->count();
}

int CaptionedPages::addPage(QWidget* page)
{
    return m_stack->addWidget(page);
}

void CaptionedPages::replacePage(int index, QWidget* page)
{
    // An index out of range gives a null widget, so it is ignored here like a null page.
    QWidget* old = m_stack->widget(index);
    if (!old || !page || old == page)
        return;
    const int shown = m_stack->currentIndex();
    // Inserting and removing around the shown page both move the stack's current index; neither
    // may reach currentChanged.
    const QSignalBlocker quiet(m_stack);
    m_stack->insertWidget(index, page);
    m_stack->removeWidget(old);
    m_stack->setCurrentIndex(shown);
    // removeWidget only takes the page out of the stack and does not delete it.
    delete old;
}

void CaptionedPages::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    const int f = frameWidth();
    m_caption->setGeometry(f, f, width() - 2 * f, CaptionHeight);
    // With a frame of 1, a 200 by 300 box gives the stack y 23, width 198 and height 276.
    m_stack->setGeometry(f, f + CaptionHeight, width() - 2 * f, height() - 2 * f - CaptionHeight);
}
