#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The address book code's texts, in one place.
namespace DavText {

// Scheme, host and port are what remains. Dropping the user info keeps a name or password written
// into the URL out of the messages built on this.
inline QString server(const QUrl& url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

inline QString noUrl()
{
    return QStringLiteral("没有设置 CardDAV 地址（Mail.ini 的 [CardDav] Url）");
}
inline QString badUrl(const QString& url)
{
    return QStringLiteral("CardDAV 地址无效：“%1”（应以 https:// 开头）").arg(url);
}
inline QString plainNotLocal(const QUrl& url)
{
    return QStringLiteral("不加密的 http:// 只能连本机地址，%1 不是：请用 https://").arg(server(url));
}
inline QString cannotConnect(const QUrl& url, const QString& reason)
{
    return QStringLiteral("无法连接 CardDAV 服务器 %1：%2").arg(server(url), reason);
}
// The connection was made, but the whole answer did not come in time.
inline QString noAnswer(const QUrl& url, int timeoutMs)
{
    return QStringLiteral("CardDAV 服务器 %1 没有回应（已等待 %2 秒）").arg(server(url)).arg(timeoutMs / 1000.0);
}
// One card the server sent broken: left out, the others go on.
inline QString cardSkipped(const QUrl& url, const QString& card, const QString& why)
{
    return QStringLiteral("CardDAV 服务器 %1 上的名片 %2 无法读取（%3），已跳过").arg(server(url), card, why);
}
inline QString wrongPassword(const QUrl& url, const QString& user)
{
    return QStringLiteral("CardDAV 服务器 %1 不接受用户“%2”的密码（HTTP 401）").arg(server(url), user);
}
inline QString forbidden(const QUrl& url, int status)
{
    return QStringLiteral("CardDAV 服务器 %1 不允许访问 %2（HTTP %3）").arg(server(url), url.path()).arg(status);
}
// What the server said could not be understood: stops the sync, naming server and card.
inline QString notUnderstood(const QUrl& url, const QString& card, const QString& what)
{
    return QStringLiteral("CardDAV 服务器 %1 的回答无法理解（%2）：%3；同步已停止").arg(server(url), card, what);
}
inline QString hrefOutside(const QUrl& book, const QString& href)
{
    return QStringLiteral("CardDAV 服务器 %1 给出的地址“%2”不在通讯录 %3 之内，已拒绝；同步已停止")
        .arg(server(book), href, book.path());
}
inline QString noAddressBook(const QUrl& url)
{
    return QStringLiteral("在 CardDAV 服务器 %1 上没有找到通讯录").arg(server(url));
}
inline QString chooseAddressBook(const QUrl& url, const QStringList& names)
{
    return QStringLiteral("CardDAV 服务器 %1 上有多个通讯录：%2；请在 [CardDav] AddressBook 中写明用哪一个")
        .arg(server(url), names.join(QStringLiteral("、")));
}
inline QString noSuchAddressBook(const QUrl& url, const QString& wanted, const QStringList& names)
{
    return QStringLiteral("CardDAV 服务器 %1 上没有通讯录“%2”（有：%3）")
        .arg(server(url), wanted, names.join(QStringLiteral("、")));
}
inline QString changedMeanwhile(const QUrl& url, const QString& card)
{
    return QStringLiteral("CardDAV 服务器 %1 上的名片“%2”在同步期间被另一个程序改动了；同步已停止，请再同步一次")
        .arg(server(url), card);
}
// A sync that would delete all of one side's cards, or more than half of them, does nothing: count
// of of the cards that side shared with the last sync are gone from the other side.
inline QString deletionsHeld(bool onTheServer, int count, int of)
{
    if (onTheServer) {
        const QString gone = count >= of ? QStringLiteral("服务器上的 %1 张名片都不见了").arg(count)
                                         : QStringLiteral("服务器上 %1 张名片中有 %2 张不见了").arg(of).arg(count);
        return gone + QStringLiteral("：同步没有删除本地的任何名片。若是有意在服务器上删除的，请允许删除后再同步；"
                                     "若是服务器丢了名片，请选择重新上传");
    }
    const QString gone = count >= of ? QStringLiteral("本地的 %1 张名片都不见了").arg(count)
                                     : QStringLiteral("本地 %1 张名片中有 %2 张不见了").arg(of).arg(count);
    return gone + QStringLiteral("：同步没有删除服务器上的任何名片。若是有意删除的，请允许删除后再同步；"
                                 "否则请先从回收站找回这些名片");
}

} // namespace DavText
