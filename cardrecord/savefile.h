#pragma once

#include <QByteArray>
#include <QString>

// Creates or replaces the file at path with bytes, whole or not at all: the old file stays as it
// was when anything fails. Fails with "Cannot create file ..." and the system's reason.
void WriteFileWhole(const QString& path, const QByteArray& bytes);
