#pragma once

#include <QString>
#include <QStringList>

// The installed font family that Velmora shows and prints Chinese in: WenQuanYi Zen Hei where it
// is installed, else another CJK family; empty when there is none. Needs a QGuiApplication.
// The family gets Hanazono (fonts-hanazono: HanaMinA, HanaMinB) as its fallback where that is
// installed, for the characters beyond the BMP that the CJK families lack.
QString CjkFontFamily();
// CjkFontFamily() and its fallbacks, for a family name that stands for it (宋体 and the like).
QStringList CjkFontFamilies();
