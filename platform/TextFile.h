// Whole-file reading, the safe replacement of a file's contents, and splitting
// text into lines. Bytes are passed through unchanged; nothing here knows
// about encodings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The file's bytes; std::nullopt when it does not exist or cannot be read
// (errno then tells which, ENOENT for a missing file).
std::optional<std::string> ReadFileBytes(const std::string& path);

// Replaces the file's contents with bytes so that a reader sees either the old
// or the new complete file: the bytes go to a fresh file in the same folder,
// are flushed to disk, and that file is renamed over the old one, keeping the
// old file's permission bits (a new file gets 0666 less the umask). A symbolic
// link is followed and its target replaced. When the folder does not let us
// create a file but the file itself is writable, the file is rewritten in
// place instead. Never creates a folder.
// Returns false when nothing could be written; the old file is then unchanged
// (in the in-place fallback a failure part way can leave it truncated).
bool ReplaceFile(const std::string& path, std::string_view bytes);

// Removes from folder the temporary files ReplaceFile leaves behind when its
// process is killed half-way (".<name>.tmp-<pid>-<n>"), each only when
// process <pid> no longer exists. The number of files removed.
int RemoveStaleTemporaries(const std::string& folder);

// Splits text into lines at CR, LF or CR LF; a last line without an end mark
// counts, a final line break adds no empty line. Never fails.
std::vector<std::string> SplitTextLines(std::string_view text);
