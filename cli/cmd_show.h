#pragma once

#include <memory>

class Command;

// velmora show FILE: the card in the card file FILE as one JSON object (UTF-8).
std::unique_ptr<Command> MakeShowCommand();
