#pragma once

#include <QString>

// Creates the file or cuts it to zero bytes; fails with "Cannot create file ...".
void CreateEmptyFile(const QString& path);

// The system's temporary directory, with trailing separator.
QString GetTempDirectory();

// The directory of the running executable, with trailing separator; VELMORA_HOME names another one.
QString ProgramDirectory();
