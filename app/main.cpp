#include "app/formabout.h"
#include "app/formobn.h"
#include "app/formprogress.h"
#include "mail/heapreuse.h"
#include "uikit/skin.h"
#include "uikit/translation.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[])
{
    KeepFreedMemoryForReuse();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Orvex"));
    app.setApplicationDisplayName(QStringLiteral("Velmora"));
    Skin::apply(app);
    InstallChineseTranslation(app);

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Velmora 电子名片编辑器"));
    options.addHelpOption();
    const QCommandLineOption cards(QStringLiteral("cards"), QStringLiteral("直接打开名片夹窗口"));
    options.addOption(cards);
    options.process(app); // an unknown option is said, and the program ends

    TFormObn form;

    // FormProgress: the progress window is created here, hidden, owned by the main window.
    new TFormProgress(&form);

    auto* about = new TFormabout(&form);
    form.setFormabout(about);

    // A person who keeps contacts starts in 名片夹; the editor comes up when a card is edited.
    if (options.isSet(cards))
        form.showCardBook();
    else
        form.show();
    return app.exec();
}
