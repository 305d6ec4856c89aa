// Reading sync.log back: its lines as entries (steps, slews and failed
// syncs), the part of it the History page shows, and the clock's drift
// estimated from the corrections. Nothing here knows about widgets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/SyncLog.h"

// One line of sync.log as an entry; nullopt for a line that is not one (a
// foreign line, or one cut short: a correction needs its offset and delay
// with their units, a failure its code). Fields it does not know are passed over.
std::optional<TSyncLogEntry> ParseSyncLogLine(std::string_view line);

struct TSyncHistory {
  enum class TState {
    Read,        // the file was read (Entries may still be empty)
    Missing,     // there is no log yet
    Unreadable,  // it exists but cannot be read, or no line of it is an entry
  };
  TState State = TState::Missing;
  std::vector<TSyncLogEntry> Entries;  // in the order of the file
  std::size_t Skipped = 0;             // lines that were not entries
};

// Reads the log at path: at most its last maxBytes (whole lines), so that a
// log grown past its bound costs no more than one that kept it.
TSyncHistory ReadSyncHistory(const std::string& path, std::size_t maxBytes = kSyncLogLimit);

inline constexpr double kHistoryDays = 30;
inline constexpr std::size_t kHistoryMaxSteps = 500;

// The entries the History page shows, oldest first: those of the last days
// before now (UTC date-time) and up to a little after it (a clock set back),
// and of them the last maxSteps corrections with the failures between them.
std::vector<TSyncLogEntry> RecentHistory(std::vector<TSyncLogEntry> entries, double now,
                                         double days = kHistoryDays,
                                         std::size_t maxSteps = kHistoryMaxSteps);

// A correction bigger than this many seconds and than kJumpRate of the time
// since the previous one is a jump (a clock set by hand, a wrong zone, a
// machine that slept), not drift.
inline constexpr double kJumpSeconds = 1.0;
inline constexpr double kJumpRate = 5e-4;  // 43 s a day, beyond any working quartz

// The clock's drift in seconds a day, positive when the clock gains (its
// corrections move it back): the negated slope of a least-squares line
// through the accumulated corrections (steps and slews alike, failures and
// jumps left out) over their times. nullopt unless there are at least three
// corrections spanning at least a day. entries in time order.
std::optional<double> EstimateDrift(const std::vector<TSyncLogEntry>& entries);
