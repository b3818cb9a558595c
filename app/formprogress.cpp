#include "app/formprogress.h"

#include "ui_formprogress.h"

#include <QScreen>
#include <QShowEvent>
#include <algorithm>

namespace {
TFormProgress* theInstance = nullptr;
}

TFormProgress::TFormProgress(QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint),
      ui(std::make_unique<Ui::TFormProgress>()), m_mainWindow(mainWindow)
{
    ui->setupUi(this);
    setWindowModality(Qt::NonModal);
    applyOuterSize();
    connect(ui->btn1, &QPushButton::clicked, this, &TFormProgress::btn1Click);
    theInstance = this;
}

TFormProgress::~TFormProgress()
{
    if (theInstance == this)
        theInstance = nullptr;
}

TFormProgress* TFormProgress::instance()
{
    return theInstance;
}

void TFormProgress::setCancelAction(std::function<void()> action)
{
    m_cancelAction = std::move(action);
}

QString TFormProgress::message() const
{
    return ui->Label1->text();
}

int TFormProgress::value() const
{
    return ui->ProgressBar->value();
}

void TFormProgress::setMessage(const QString& text)
{
    ui->Label1->setText(text);
}

void TFormProgress::showCentredOver(QWidget* over)
{
    if (!over)
        over = m_mainWindow;
    if (!isVisible()) {
        const QRect area =
            over ? over->frameGeometry() : (screen() ? screen()->availableGeometry() : QRect(QPoint(0, 0), size()));
        QRect frame = frameGeometry();
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }
    show();
    raise();
}

void TFormProgress::setValue(int percent)
{
    ui->ProgressBar->setValue(std::clamp(percent, 0, 100));
}

void TFormProgress::finish()
{
    close();
}

void TFormProgress::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt sends no show event to a window that is already visible; a spontaneous one (restored
    // from minimised) is no new operation.
    if (!event->spontaneous())
        FormShow();
    applyOuterSize();
}

void TFormProgress::FormShow()
{
    ui->ProgressBar->setValue(0);
}

void TFormProgress::btn1Click()
{
    if (m_cancelAction)
        m_cancelAction();
}

void TFormProgress::applyOuterSize()
{
    // Before the window system has framed the window both geometries are equal: the client area
    // is then the outer size, which is also what a frameless platform shows.
    const QSize margins = frameGeometry().size() - geometry().size();
    setFixedSize(OuterWidth - margins.width(), OuterHeight - margins.height());
}
