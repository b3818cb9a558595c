#pragma once

#include <QStringList>

// velmora print CARD.obn -o FILE.pdf [--no-qr]
int cmdPrint(const QStringList& args);
