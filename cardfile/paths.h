#pragma once

#include <QString>

// Creates the file or cuts it to zero bytes; fails with "Cannot create file ...".
void CreateEmptyFile(const QString& path);

// The system's temporary directory ($TMPDIR or /tmp), with trailing separator. Fails with
// "Cannot create file ..." naming it when it is missing or cannot be written.
QString GetTempDirectory();

// The directory of the running executable, with trailing separator; VELMORA_HOME names another one.
QString ProgramDirectory();

// Where the programs keep what they write (Mail.ini, card/, NewOrbine.obn), with trailing
// separator. A program in a folder of its own (built, or unpacked by the user) keeps them next to
// itself, as ever; an installed program (its folder is the installation's bin folder, the bin
// folder of an installation elsewhere, beside its share/velmora, or cannot be written) keeps them in the user's data
// folder, $XDG_DATA_HOME/velmora/, made when first asked for. VELMORA_HOME always names the folder itself.
QString WritableDirectory();

// The folder of the running executable, with trailing separator.
QString ExecutableDirectory();

// The data folder (share/, with trailing separator) of the installation whose bin folder is
// binDirectory: the same relative place as in the installed layout, so that a tree installed under
// another prefix (or DESTDIR) finds its own files.
QString InstallationDataDirectory(const QString& binDirectory);

// A file shipped with the programs (help.txt, popsmtp.cfg): the one in the program directory
// (VELMORA_HOME) when it is there, else the one beside the executable, else the one in the data
// folder of the installation the executable belongs to (share/velmora), else the one in the data
// folder chosen at build time. When none exists, the path in the program directory, so that a
// message names the expected place.
QString ShippedFile(const QString& name);
