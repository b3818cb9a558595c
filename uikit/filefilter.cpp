/*
 * Plain string helpers that translate file filters to and from Qt's form, complete typed file
 * names and normalise line breaks in messages.
 */
#include "uikit/filefilter.h"

#include <QFileInfo>
#include <QStringList>

QString qtFileFilter(const QString& captionPatterns)
{
    const QStringList parts = captionPatterns.split(QLatin1Char('|'));
    QStringList filters;
    // Parts are taken in pairs: "PNG|*.png|SVG|*.svg" splits into four and gives "PNG (*.png);;SVG
    // (*.svg)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        filters << parts.at(i) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    // An odd trailing caption has no patterns; it cannot filter anything, so it is dropped.
    return filters.join(QStringLiteral(";;"));
}

QString withDefaultSuffix(const QString& path, const QString& defaultExtension)
{
    if (path.isEmpty() || defaultExtension.isEmpty())
        return path;
    // Whatever follows the last dot counts as a suffix, so "card.v2" stays as it is even when the
    // default is "vcf".
    if (!QFileInfo(path).suffix().isEmpty())
        return path;
    QString ext = defaultExtension;
    // The default may be given as "vcf" or ".vcf"; either way one dot is added.
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    return path + QLatin1Char('.') + ext;
}

QString messageText(const QString& text)
{
    QString shown = text;
    // CR LF has to go first, or the next replacement would turn each pair into two line breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

QString suffixOfQtFilter(const QString& nameFilter)
{
    // The patterns are the last parenthesised group: a caption may hold brackets of its own
    // ("Velmora(*.OBN) (*.obn)").
    const qsizetype open = nameFilter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = nameFilter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open)
        return QString();
    // value(0) gives an empty string when the brackets hold no pattern, which then fails the "*."
    // test below.
    const QString first =
        nameFilter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
    const qsizetype dot = first.lastIndexOf(QLatin1Char('.'));
    if (!first.startsWith(QLatin1String("*.")) || dot < 0)
        return QString();
    const QString suffix = first.mid(dot + 1);
    // "*.*" leaves "*", which is no usable extension, so the result is empty and the caller can
    // fall back to its default.
    return suffix.contains(QLatin1Char('*')) ? QString() : suffix;
}
