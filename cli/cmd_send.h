#pragma once

#include <memory>

class Command;

// velmora send --to ADDRESSES [--subject name|honorific|company] [--priority 0-4] FILE
// Sends the card file FILE as a card message through the SMTP server of Mail.ini in the program
// directory. Exit status 0 when sent, 1 on a failure, 2 on a usage error; messages go to stderr.
// Needs a QCoreApplication.
std::unique_ptr<Command> MakeSendCommand();
