// Which servers a sync that may set the clock asks: the server chosen (the
// Server setting) first, then the entries of the list that follow its own
// entry (from the top when it has none, going round to the top), until
// Sources names are there or the list is used up. An entry the last server test found silent
// is passed over; with authenticated time on, only entries that offered it
// then, and the user's own entries, are taken. A name is asked once.
#pragma once

#include <string>
#include <vector>

#include "store/Prefs.h"

// The names to ask, server first (always there, even when empty; no other
// name comes with an empty one).
std::vector<std::string> SyncSources(const TPrefs& prefs, const std::string& server);
