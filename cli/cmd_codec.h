#pragma once

#include <memory>

class Command;

// velmora decode FILE: the card text of the card file FILE on stdout, GBK bytes, CR LF.
std::unique_ptr<Command> MakeDecodeCommand();
// velmora encode [FILE]: the card text in FILE (or on stdin) in card file form on stdout.
std::unique_ptr<Command> MakeEncodeCommand();
