#pragma once

#include <QString>

// Makes Program the opener of files with Extension for the current user, the freedesktop way:
// a shared-mime-info package (the glob and the description), a desktop entry that runs Program
// with the file, the icon, and the default application in mimeapps.list. Both programs call it
// each time their window is shown, so every file it writes is rewritten only when it changes.
//
// An installed program needs none of it: when the installation that Program belongs to carries the
// type (its data folder, bin/../share, holds mime/packages/<type>.xml: /usr/share for /usr/bin, or
// the same place under any prefix), its system files already make the association, and nothing is
// written. A program run from the build tree or from a folder of its own registers per user.
//
// An empty Extension (after removing its dots) or an empty Program writes nothing. An empty
// TypeName becomes the extension followed by "_auto_file". Icon "Program,0" means our own icon;
// an empty Icon keeps the icon that an earlier registration of the type gave.
//
// Fails with "Failed to create key %s" (a folder that cannot be made) or "Failed to set data
// for '%s'" (a file that cannot be written); the files written before the failure stay.
void RegisterFileType(const QString& Extension, const QString& TypeName, const QString& Description,
                      const QString& Icon, const QString& Program);

namespace FileTypeRegistration {

// The association after the plain string steps; empty extension when nothing is to be written.
struct Names {
    QString extension; // ".obn"
    QString typeName;  // "Velmora-Doc"
    QString mimeType;  // "application/x-velmora-doc"
    QString fileName;  // "velmora-doc": base name of the mime package and the desktop entry
};
Names Normalize(const QString& extension, const QString& typeName, const QString& program);

// The Exec value of a desktop entry that runs program with one file, quoted so that any path
// names the program as a whole.
QString ExecLine(const QString& program);

// The mime package of the type installed with program (see RegisterFileType), or empty when its
// installation has none.
QString InstalledTypePackage(const Names& names, const QString& program);

// The icon name of our own icon in the hicolor theme.
inline constexpr char OwnIconName[] = "velmora";

} // namespace FileTypeRegistration
