/*
 * Puts Qt's own message texts into Chinese for the application passed in.
 */
#include "uikit/translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallChineseTranslation(QCoreApplication& app)
{
    // Parented to the application, since installing does not take ownership.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
