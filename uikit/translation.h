#pragma once

class QCoreApplication;

// Qt's own texts (the buttons of message boxes, the file dialogs, the edit menus) in Chinese,
// whatever the locale: the programs speak Chinese, so Qt does too. Loads qtbase_zh_CN.qm from
// Qt's translations folder (Debian: qt6-translations-l10n); returns whether it was found.
bool InstallChineseTranslation(QCoreApplication& app);
