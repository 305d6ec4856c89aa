/*
 * Walks the server list once as a ring, starting after the chosen server's entry, until
 * prefs.Sources names are collected.
 */
#include "store/SyncSources.h"

#include <algorithm>

std::vector<std::string> SyncSources(const TPrefs& prefs, const std::string& server) {
  std::vector<std::string> names{server};
  if (server.empty()) return names;
  const TServerList& list = *prefs.Servers;
  const int count = list.Count();
  const int start = list.IndexOf(server) + 1;  // 0 when the server is no entry
  // A Sources value below 1 counts as 1, so only the server itself is returned.
  const auto wanted = static_cast<std::size_t>(std::max(prefs.Sources, 1));
  for (int step = 0; step < count && names.size() < wanted; ++step) {
    // With count 4 and the server at index 2, the indexes visited are 3, 0, 1, 2. When count is 0
    // the loop never runs, so the modulo is never by zero.
    const TServer& entry = *list.Get((start + step) % count);
    if (entry.Name.empty() || entry.Verdict == TServerVerdict::Silent) continue;
    if (prefs.Nts && !entry.OffersNts && !entry.Own) continue;
    if (std::find(names.begin(), names.end(), entry.Name) != names.end()) continue;
    names.push_back(entry.Name);
  }
  return names;
}
