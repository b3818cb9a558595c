#pragma once

#include <memory>

class Command;

// velmora cards list|export|import|reindex: the collection (名片夹) in card/.
std::unique_ptr<Command> MakeCardsCommand();
