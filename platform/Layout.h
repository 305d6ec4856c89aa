// Where the program's parts lie on disk, decided once at start from the
// executable's folder. Two layouts: portable (dat/ and the set-time helper
// beside the executable) and system (the executable in <prefix>/bin, the
// shipped dat/ in <prefix>/share/tidewell, the helper in
// <prefix>/libexec/tidewell or <prefix>/lib/tidewell).
#pragma once

#include <string>

struct TDataFolder {
  // The folder the settings and the server list are read from and written
  // to, with a trailing '/'.
  std::string Path;
  // Path is the user's own copy of the shipped folder.
  bool PerUser = false;
  // The user's copy was made on this call.
  bool Created = false;
  // Why the user's copy could not be made; Path is then the shipped folder
  // (read as it is; saving there fails where it is not writable).
  std::string Error;
};

// The data folder. exeDir: the executable's folder with a trailing '/'.
// dataHome and home: $XDG_DATA_HOME and $HOME ("" when unset).
// - dat/ beside the executable when that folder is writable, or when its files
//   are (they are then rewritten in place): the portable layout, as it is.
// - Otherwise the shipped folder is dat/ beside the executable when it exists,
//   else <prefix>/share/tidewell/dat, and the program uses
//   <dataHome or home/.local/share>/tidewell/dat (dataHome only when absolute).
//   When that folder is missing it is made once (mode 0700, missing parents
//   too) as a copy of the shipped config.dat and server.dat (mode 0600) that
//   appears complete or not at all; a folder already there is used as it is.
// - With no shipped folder at all, dat/ beside the executable (the program
//   then runs on its defaults, as a portable folder without dat/ does).
// Never creates or writes anything in the shipped folder.
TDataFolder ChooseDataFolder(const std::string& exeDir, const std::string& dataHome,
                             const std::string& home);

// The set-time helper: tidewell-settime beside the executable, else in
// <prefix>/libexec/tidewell, else in <prefix>/lib/tidewell; "" when none is there.
std::string FindSetTimeHelper(const std::string& exeDir);
