/*
 * Starts the viewer: the skin and translation are set before the window is built, then the event
 * loop runs.
 */
#include "uikit/skin.h"
#include "uikit/translation.h"
#include "viewer/formmain.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Skin::apply(app);
    InstallChineseTranslation(app);
    QStringList arguments = QApplication::arguments();
    // Drops the program name, leaving the card file first.
    arguments.removeFirst();
    TFormmain Formmain(arguments, QApplication::applicationFilePath());
    Formmain.show();
    return QApplication::exec();
}
