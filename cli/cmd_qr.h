#pragma once

#include <QStringList>

// velmora qr CARD.obn -o FILE.png|FILE.svg|- [--size PIXELS]
int cmdQr(const QStringList& args);
