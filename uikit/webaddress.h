#pragma once

#include <QString>

// Hands text to the desktop's browser when it is a web address (scheme http or https); any other
// text (a local path, a program, another scheme) opens nothing. Returns whether it was handed on.
bool openWebAddress(const QString& text);

// Whether openWebAddress would hand the text on.
bool isWebAddress(const QString& text);
