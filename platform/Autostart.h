// The autostart entry that starts the program at log-on: an XDG autostart
// file, $XDG_CONFIG_HOME/autostart/Tidewell.desktop (~/.config when the
// variable is unset or not an absolute path), whose Exec= line holds the
// executable's full path.
#pragma once

#include <string>
#include <string_view>

// Full path of the entry; "" when neither XDG_CONFIG_HOME nor HOME gives a folder.
std::string AutostartEntryPath();

// The program the entry starts: the running executable (/proc/self/exe), or
// what SetAutostartProgram set; "" when it cannot be found. The " (deleted)"
// the kernel appends to an executable replaced while it runs is dropped.
std::string AutostartProgram();
// Test seam: the program the entry names ("" returns to the running executable).
void SetAutostartProgram(const std::string& path);

// A path as the Exec= value of a desktop entry: in double quotes with '"',
// '`', '$' and '\' backslash-escaped, '%' written as "%%", and then escaped
// once more as a desktop-entry string (backslashes doubled, line breaks and
// tabs as \n, \r, \t).
std::string DesktopExecValue(std::string_view path);

// The whole desktop entry that starts program; "" when program is not valid
// UTF-8: a desktop entry holds only UTF-8, and readers drop an entry (or the
// key) that breaks this, so no entry could name such a path.
std::string AutostartEntryText(std::string_view program);

// Writes the entry for AutostartProgram(), creating the autostart folder when
// it is missing; the file is replaced atomically. False when nothing could be
// written, also when the program's path is not valid UTF-8 (any entry already
// there is left as it is).
bool WriteAutostartEntry();
// Deletes the entry; true when it is gone afterwards (a missing file is no error).
bool RemoveAutostartEntry();
