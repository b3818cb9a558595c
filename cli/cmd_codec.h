#pragma once

#include <QStringList>

// velmora decode FILE: the card text of the card file FILE on stdout, GBK bytes, CR LF.
int cmdDecode(const QStringList& args);
// velmora encode [FILE]: the card text in FILE (or on stdin) in card file form on stdout.
int cmdEncode(const QStringList& args);
