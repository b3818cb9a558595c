#pragma once

#include <memory>

class Command;

// velmora scan PICTURE -o CARD.obn [--json]: a paper card read from a picture.
std::unique_ptr<Command> MakeScanCommand();
