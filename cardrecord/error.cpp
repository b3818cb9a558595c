#include "cardrecord/error.h"

#include <QtGlobal>
#include <cerrno>
#include <map>

VelmoraError VelmoraError::cannotOpen(const QString& path, const QString& reason)
{
    return VelmoraError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason), reason);
}

VelmoraError VelmoraError::cannotCreate(const QString& path, const QString& reason)
{
    return VelmoraError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason), reason);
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
