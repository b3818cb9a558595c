#pragma once

#include <memory>

class Command;

// velmora new -o FILE --set PATH=VALUE ...: builds a card from the assignments and saves it as a
// card file, the way the editor's Save does.
std::unique_ptr<Command> MakeNewCommand();
