#pragma once

#include <QString>

// The installed font family that Velmora shows and prints Chinese in: WenQuanYi Zen Hei where it
// is installed, else another CJK family; empty when there is none. Needs a QGuiApplication.
QString CjkFontFamily();
