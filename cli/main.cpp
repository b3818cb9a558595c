// velmora: the command-line companion of the card programs. No windows: it links the card code
// (and the mail code) only.
#include "cli/verbs.h"
#include "mail/heapreuse.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    KeepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora"));
    return RunVerb(QCoreApplication::arguments().mid(1));
}
