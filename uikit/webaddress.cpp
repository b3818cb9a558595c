#include "uikit/webaddress.h"

#include <QDesktopServices>
#include <QUrl>

bool isWebAddress(const QString& text)
{
    if (text.isEmpty())
        return false;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool openWebAddress(const QString& text)
{
    if (!isWebAddress(text))
        return false;
    QDesktopServices::openUrl(QUrl(text, QUrl::StrictMode));
    return true;
}
