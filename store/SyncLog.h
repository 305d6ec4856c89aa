// The log of clock steps, "sync.log" in the data folder: one line for
// every time the program set the clock (or slewed it, or tried and failed),
// so that a user who wonders why the clock jumped can look. The file stays under a size bound (the oldest half
// of the lines goes when it grows past) and is replaced safely like the other
// data files. A failure to write it is only reported, never fatal.
#pragma once

#include <cstddef>
#include <string>

#include "platform/DateTime.h"

struct TSyncLogEntry {
  TDateTime When = 0;   // UTC of the step
  std::string Server;   // the server as configured
  std::string Address;  // the address that answered
  double Offset = 0;    // seconds the clock was moved
  double Delay = 0;     // round-trip delay, seconds
  int Stratum = 0;
  std::string How;  // what set it: "start", "schedule" or "adjust"
  bool Slewed = false;  // the clock was slewed to the time, not stepped
  // Not empty: the sync set nothing, for this reason (a short code such as
  // "no-answer"); Address, Offset, Delay and Stratum then mean nothing.
  std::string Failure;
  // Not empty: what several servers came to (which agreed, which were off and
  // by how much), for a step and for a failure alike; written last.
  std::string Detail;
};

inline constexpr std::size_t kSyncLogLimit = 64 * 1024;

// One line without its line feed, e.g.
// "2024-05-01 12:00:00.250 UTC  server pool.example  address 192.0.2.1
//  offset +0.125000 s  delay 0.003000 s  stratum 2  by schedule", followed
// by "  applied slew" for a slew (a line without it is a step); a failure is
// "2024-05-01 12:00:00.250 UTC  server pool.example  failed no-answer  by schedule".
// A Detail follows as "  detail <text>" (runs of blanks in it cut to one).
// Control characters in the names become '?', so one entry is always one line.
std::string SyncLogLine(const TSyncLogEntry& entry);

// How AppendSyncLog went.
enum class TSyncLogWrite {
  Written,     // the line is in the file
  Failed,      // nothing could be written
  Unreadable,  // the file is there but could not be read (no right, an I/O error): it was
               // left as it is, without the line
};

// Appends the entry's line to the file at path (created when missing; its
// folder is never created). When the file would grow past limit bytes, the
// oldest half of it (whole lines) is dropped first. A failure like the last
// line's (same server, same reason) less than an hour after it is not written
// again, so a machine that is offline for days does not push its steps out.
// A file that exists but cannot be read is never replaced.
TSyncLogWrite AppendSyncLog(const std::string& path, const TSyncLogEntry& entry,
                            std::size_t limit = kSyncLogLimit);
