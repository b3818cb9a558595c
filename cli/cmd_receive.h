#pragma once

#include <memory>

class Command;

// velmora receive [--store] [--json]
// Reads the whole POP3 or IMAP mailbox of Mail.ini in the program directory (nothing is deleted)
// and prints one line per card message: subject, sender, date, size and, with --store, the card
// file written to the card directory as the receive page writes it. Returns 0 when done, 1 on a
// failure (no connection, refused login, an error of the session or of storing), 2 on a usage
// error. Needs a QCoreApplication.
std::unique_ptr<Command> MakeReceiveCommand();
