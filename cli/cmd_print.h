#pragma once

#include <memory>

class Command;

// velmora print CARD.obn -o FILE.pdf [--no-qr]: the card printed on an A4 page, as PDF.
std::unique_ptr<Command> MakePrintCommand();
