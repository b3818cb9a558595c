/*
 * Tries fixed family names in order of preference, then falls back to the first family listed for
 * Simplified Chinese.
 */
#include "cardprint/cjkfont.h"

#include <QFontDatabase>
#include <QStringList>

QString CjkFontFamily()
{
    const QStringList installed = QFontDatabase::families();
    for (const char* preferred : {"WenQuanYi Zen Hei", "Noto Sans CJK SC", "Noto Serif CJK SC", "AR PL UMing CN"}) {
        const QString name = QString::fromLatin1(preferred);
        // Exact, case-sensitive match: a family installed under a variant name is passed over.
        if (installed.contains(name))
            return name;
    }
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    return chinese.isEmpty() ? QString() : chinese.constFirst();
}
