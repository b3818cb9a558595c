#pragma once

// What the benchmarks of the collection share: an address book of generated cards and what a
// user types into the search field.

#include "cardrecord/vcard.h"

#include <QRandomGenerator>
#include <QStringList>

#include <vector>

// A card that looks like one of a real Chinese address book: name, company of city, word and
// trade, title, mobile and office phone, address; the e-mail address carries the number.
TmsVCard MakeCard(int number, QRandomGenerator& random);
// count such cards as card0.obn, card1.obn, ... in cardDir (with trailing separator).
void WriteCards(const QString& cardDir, int count, QRandomGenerator& random);

// The value at the share p (0..1) of the values in order.
double Percentile(std::vector<double> values, double p);

// What a user types into the search field: the field after each keystroke, one character at a
// time, with corrections.
QStringList Keystrokes();
