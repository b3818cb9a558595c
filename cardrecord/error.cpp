#include "cardrecord/error.h"

#include <QtGlobal>
#include <cerrno>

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
    const QString original = qt_error_string(error);
    QString chinese;
    switch (error) {
    case ENOSPC:
        chinese = QStringLiteral("磁盘空间已满");
        break;
    case EDQUOT:
        chinese = QStringLiteral("超出了磁盘配额");
        break;
    case EFBIG:
        chinese = QStringLiteral("文件超出了允许的大小");
        break;
    case EACCES:
    case EPERM:
        chinese = QStringLiteral("没有权限");
        break;
    case EROFS:
        chinese = QStringLiteral("文件系统是只读的");
        break;
    case ENOENT:
        chinese = QStringLiteral("文件或文件夹不存在");
        break;
    case ENOTDIR:
        chinese = QStringLiteral("路径中有一部分不是文件夹");
        break;
    case EISDIR:
        chinese = QStringLiteral("这是一个文件夹");
        break;
    case EIO:
        chinese = QStringLiteral("读写磁盘时出错");
        break;
    case EMFILE:
    case ENFILE:
        chinese = QStringLiteral("打开的文件太多");
        break;
    case ENAMETOOLONG:
        chinese = QStringLiteral("文件名太长");
        break;
    default:
        return original;
    }
    return chinese + QStringLiteral("（") + original + QStringLiteral("）");
}
