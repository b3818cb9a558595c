#pragma once

#include <QStringList>

// velmora scan PICTURE -o CARD.obn [--json]
int cmdScan(const QStringList& args);
