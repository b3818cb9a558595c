// velmora: the command-line companion of the card programs. No windows: it links the card code
// (and the mail code) only.
#include "cli/verbs.h"
#include "mail/heapreuse.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <memory>

namespace {
void Unsaid(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

int main(int argc, char** argv)
{
    KeepFreedMemoryForReuse();
    std::unique_ptr<QCoreApplication> app;
    if (argc > 1 && VerbDrawsText(QString::fromLocal8Bit(argv[1]))) {
        // The font database comes with a QGuiApplication; the offscreen platform needs no screen.
        // What Qt remarks while it sets that up (no runtime folder, say) is none of the user's
        // business, and would stand on the standard error stream before the verb's own words.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        const QtMessageHandler previous = qInstallMessageHandler(Unsaid);
        app = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(previous);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("velmora"));
    return RunVerb(QCoreApplication::arguments().mid(1));
}
