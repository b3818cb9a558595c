// Writes page7.png (the mail settings page in the main window), page7-imap.png (the same with
// 接收方式 IMAP), page7-large.png (the window enlarged) and progress.png (the progress window half-way) into the given
// directory.
#include "app/captionedpages.h"
#include "app/formobn.h"
#include "app/formprogress.h"
#include "uikit/skin.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Skin::apply(app);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();

    TFormObn form;
    form.show();
    form.bnMailSetClick();
    auto* page = form.findChild<QWidget*>(QStringLiteral("MailSetting"));
    page->findChild<QLineEdit*>(QStringLiteral("Email"))->setText(QStringLiteral("zhang@163.com"));
    app.processEvents();
    if (!form.grab().save(QDir(dir).filePath(QStringLiteral("page7.png"))))
        return 1;
    page->findChild<QComboBox*>(QStringLiteral("cbReceiveProtocol"))->setCurrentIndex(1);
    app.processEvents();
    if (!form.grab().save(QDir(dir).filePath(QStringLiteral("page7-imap.png"))))
        return 1;
    form.resize(TFormObn::BaseWidth + 200, TFormObn::BaseHeight + 120);
    app.processEvents();
    if (!form.grab().save(QDir(dir).filePath(QStringLiteral("page7-large.png"))))
        return 1;
    form.resize(TFormObn::BaseWidth, TFormObn::BaseHeight);

    TFormProgress progress(&form);
    progress.showCentredOver();
    progress.setValue(42);
    app.processEvents();
    return progress.grab().save(QDir(dir).filePath(QStringLiteral("progress.png"))) ? 0 : 1;
}
