// Writes a PNG picture of 扫描名片 with three pictures chosen, on the second, for a look by eye:
// scanstack_screens <directory>.
#include "app/scancarddialog.h"
#include "tests/support/scansamples.h"
#include "uikit/skin.h"
#include "uikit/translation.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

// Lets the dialog read until the picture it is on is shown.
void WaitUntilShown(ScanCardDialog& dialog)
{
    if (dialog.pictureReady(dialog.current()))
        return;
    QEventLoop loop;
    QObject::connect(&dialog, &ScanCardDialog::scanned, &loop, &QEventLoop::quit);
    QObject::connect(&dialog, &ScanCardDialog::failed, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Skin::apply(app);
    InstallChineseTranslation(app);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    const QTemporaryDir pictures;
    const ScanSamples::Truth cards[] = {
        {"欧阳娜娜", "销售经理", "北京星河科技有限公司", "138 1234 5678", "010-88886666", "010-88886667",
         "nana.ouyang@xinghe.com", "北京市海淀区中关村大街27号星河大厦12层", "www.xinghe.com"},
        {"王建国", "技术总监", "上海蓝海软件有限公司", "139 8765 4321", "021-66668888", "021-66668889",
         "jianguo.wang@lanhai.cn", "上海市浦东新区张江路88号蓝海大厦5层", "www.lanhai.cn"},
        {"李晓梅", "市场专员", "广州明光贸易有限公司", "137 2222 3333", "020-37776666", "020-37776667",
         "xiaomei.li@mingguang.com", "广州市天河区天河路385号明光大厦8层", "www.mingguang.com"}};
    QStringList paths;
    for (const ScanSamples::Truth& card : cards) {
        paths.append(pictures.filePath(QStringLiteral("名片%1.png").arg(paths.size() + 1)));
        if (!ScanSamples::DrawCard(card, ScanSamples::Layout::CompanyAbove, QStringLiteral("WenQuanYi Zen Hei"))
                 .save(paths.back()))
            return 1;
    }
    auto owned = std::make_unique<ScanCardDialog>();
    ScanCardDialog& dialog = *owned;
    dialog.show();
    dialog.scanFiles(paths);
    WaitUntilShown(dialog);
    dialog.findChild<QPushButton*>(QStringLiteral("bnSkipCard"))->click();
    WaitUntilShown(dialog);
    app.processEvents();
    const bool saved = dialog.grab().save(QDir(dir).filePath(QStringLiteral("scanstack.png")));
    // The picture still being read ahead finishes before the program's statics go (no quit of
    // an event loop tells the dialog here).
    const QPointer<QThread> reader = dialog.readerThread();
    owned.reset();
    if (reader)
        reader->wait();
    return saved ? 0 : 1;
}
