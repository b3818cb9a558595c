#include "app/formabout.h"
#include "app/formobn.h"
#include "app/formprogress.h"
#include "mail/heapreuse.h"
#include "uikit/skin.h"
#include "uikit/translation.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    KeepFreedMemoryForReuse();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Orvex"));
    app.setApplicationDisplayName(QStringLiteral("Velmora"));
    Skin::apply(app);
    InstallChineseTranslation(app);

    TFormObn form;

    // FormProgress: the progress window is created here, hidden, owned by the main window.
    new TFormProgress(&form);

    auto* about = new TFormabout(&form);
    form.setFormabout(about);

    form.show();
    return app.exec();
}
