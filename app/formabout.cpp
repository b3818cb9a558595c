/*
 * Sets up a small modeless about dialog, with its picture drawn in code, and shows it centred over
 * another window. The constructor does the setup once; showOver can then be called repeatedly,
 * whether the dialog is hidden or already open.
 */
#include "app/formabout.h"

#include "ui_formabout.h"

#include <QPainter>
#include <QPixmap>

namespace {
// The program's picture: a small business card.
QPixmap cardPicture()
{
    QPixmap picture(33, 33);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 64, 0), 1.5));
    p.setBrush(QColor(232, 240, 228));
    p.drawRoundedRect(QRectF(2, 6, 29, 21), 3, 3);
    p.setBrush(QColor(0, 128, 0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(6, 10, 8, 8));
    p.drawRect(QRectF(17, 11, 10, 2));
    p.drawRect(QRectF(17, 16, 10, 2));
    p.drawRect(QRectF(6, 21, 21, 2));
    return picture;
}
} // namespace

TFormabout::TFormabout(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::FormAbout>())
{
    ui->setupUi(this);
    setFixedSize(228, 151);
    setModal(false);
    // Closing it hides it; it stays for the whole run.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // This dialog does not count when Qt checks whether the last window was closed, so leaving it
    // open does not keep the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    ui->Image1->setPixmap(cardPicture());
}

// Defined here because unique_ptr needs the complete Ui::FormAbout to delete it.
TFormabout::~TFormabout() = default;

void TFormabout::showOver(QWidget* owner)
{
    if (owner) {
        QRect client(QPoint(0, 0), size());
        client.moveCenter(owner->frameGeometry().center());
        setGeometry(client);
    }
    show();
    raise();
    activateWindow();
}
