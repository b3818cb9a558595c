#pragma once

#include <QStringList>

// velmora cards list|export|import|reindex: the collection (名片夹) in card/.
int cmdCards(const QStringList& args);
