#pragma once

#include "carddav/syncplan.h"
#include "carddav/syncstate.h"

class CardCollection;

// The readable files in card/ with their bytes' digests now (the collection refreshed first, unless
// rescan is false: it was opened just now). A
// file with the size and time it had at the last sync keeps the digest it had then, unread; the
// card is read of a file the last sync does not know (one that cannot be read is left out: not
// the sync's to judge) and of one changed since (a failure to read it throws).
LocalListing ListLocalCards(CardCollection& collection, const SyncState& last, bool rescan = true);
