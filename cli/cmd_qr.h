#pragma once

#include <memory>

class Command;

// velmora qr CARD.obn -o FILE.png|FILE.svg|- [--size PIXELS]: the card as a QR code.
std::unique_ptr<Command> MakeQrCommand();
