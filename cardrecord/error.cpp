#include "cardrecord/error.h"

VelmoraError VelmoraError::cannotOpen(const QString& path, const QString& reason)
{
    return VelmoraError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason), reason);
}

VelmoraError VelmoraError::cannotCreate(const QString& path, const QString& reason)
{
    return VelmoraError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason), reason);
}
