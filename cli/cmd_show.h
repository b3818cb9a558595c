#pragma once

#include <QStringList>

// velmora show FILE: the card in the card file FILE as one JSON object (UTF-8).
int cmdShow(const QStringList& args);
