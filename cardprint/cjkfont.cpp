#include "cardprint/cjkfont.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace {

// Characters beyond the BMP (CJK Extension B and later, such as 𠀀 in a rare name) are in few
// fonts; Hanazono's two halves hold them. They come after the family, so that its own glyphs win.
void AddRareCharacterFallbacks(const QString& family, const QStringList& installed)
{
    QStringList fallbacks;
    for (const char* rare : {"HanaMinA", "HanaMinB"}) {
        const QString name = QString::fromLatin1(rare);
        if (installed.contains(name) && !QFont::substitutes(family).contains(name))
            fallbacks << name;
    }
    if (!fallbacks.isEmpty())
        QFont::insertSubstitutions(family, fallbacks);
}

QString InstalledCjkFamily(const QStringList& installed)
{
    for (const char* preferred : {"WenQuanYi Zen Hei", "Noto Sans CJK SC", "Noto Serif CJK SC", "AR PL UMing CN"}) {
        const QString name = QString::fromLatin1(preferred);
        if (installed.contains(name))
            return name;
    }
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    return chinese.isEmpty() ? QString() : chinese.constFirst();
}

} // namespace

QString CjkFontFamily()
{
    const QStringList installed = QFontDatabase::families();
    const QString family = InstalledCjkFamily(installed);
    if (!family.isEmpty())
        AddRareCharacterFallbacks(family, installed);
    return family;
}

QStringList CjkFontFamilies()
{
    const QString family = CjkFontFamily();
    return family.isEmpty() ? QStringList() : QStringList{family} + QFont::substitutes(family);
}
