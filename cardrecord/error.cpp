#include "cardrecord/error.h"

#include <QtGlobal>
#include <cerrno>
#include <map>

namespace {

// The errors a reason may name, for the Chinese words of SystemErrorText().
const int KnownErrors[] = {ENOSPC,  EDQUOT, EFBIG, EACCES, EPERM,  EROFS,       ENOENT,
                           ENOTDIR, EISDIR, EIO,   EMFILE, ENFILE, ENAMETOOLONG};

// A reason in the system's own English words (as QFile::errorString gives them) said in Chinese
// first, as SystemErrorText() says it; any other reason as it stands.
QString inChinese(const QString& reason)
{
    for (const int error : KnownErrors)
        if (reason == qt_error_string(error))
            return SystemErrorText(error);
    return reason;
}

} // namespace

VelmoraError VelmoraError::cannotOpen(const QString& path, const QString& reason)
{
    const QString said = inChinese(reason);
    return VelmoraError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, said), said);
}

VelmoraError VelmoraError::cannotCreate(const QString& path, const QString& reason)
{
    const QString said = inChinese(reason);
    return VelmoraError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, said), said);
}

QString SystemErrorText(int error)
{
    static const std::map<int, const char*> chinese{
        {ENOSPC, "磁盘空间已满"},
        {EDQUOT, "超出了磁盘配额"},
        {EFBIG, "文件超出了允许的大小"},
        {EACCES, "没有权限"},
        {EPERM, "没有权限"},
        {EROFS, "文件系统是只读的"},
        {ENOENT, "文件或文件夹不存在"},
        {ENOTDIR, "路径中有一部分不是文件夹"},
        {EISDIR, "这是一个文件夹"},
        {EIO, "读写磁盘时出错"},
        {EMFILE, "打开的文件太多"},
        {ENFILE, "打开的文件太多"},
        {ENAMETOOLONG, "文件名太长"},
    };
    const QString original = qt_error_string(error);
    const auto it = chinese.find(error);
    if (it == chinese.end())
        return original;
    return QString::fromUtf8(it->second) + QStringLiteral("（") + original + QStringLiteral("）");
}
