#pragma once

#include <memory>

class Command;

// velmora sync [--json] [--dry-run] [--ca-file FILE] [--trust-fingerprint SHA256]
// Keeps the card directory and the address book of [CardDav] in Mail.ini in step, both ways. Prints
// a line per card (what was done, the card's name, the file) and the summary line. Returns 0 when
// done, 1 on a failure (the summary of what was done before it is printed all the same), 2 on a
// usage error. Needs a QCoreApplication.
std::unique_ptr<Command> MakeSyncCommand();
