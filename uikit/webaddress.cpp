/*
 * Sends web links to the desktop's browser, with the same test serving callers who just ask and
 * the opening itself.
 */
#include "uikit/webaddress.h"

#include <QDesktopServices>
#include <QUrl>

bool isWebAddress(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The untouched "http://" of a new card names no site.
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool openWebAddress(const QString& text)
{
    if (!isWebAddress(text))
        return false;
    // Trimmed and parsed as in the check, so what opens is what was tested.
    QDesktopServices::openUrl(QUrl(text.trimmed(), QUrl::StrictMode));
    return true;
}
