/*
 * Reads and edits an INI file held as a vector of text lines. The file loads on the first read or
 * write. A missing file counts as empty, and any other read failure marks it unreadable. Section
 * and key names match without regard to ASCII case. A key is looked for only between its section
 * header and the next header. Writes change lines_ in place and set dirty_. UpdateFile writes all
 * lines back with CRLF endings, and the byte order mark too if the file had one. It does nothing
 * when no write was made and refuses an unreadable file, so it never overwrites a file it could
 * not read.
 */
#include "IniFile.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>

#include "TextFile.h"

namespace {

// Only spaces and tabs are trimmed. A stray CR is left for CutAtLineEnd.
constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

// Only ASCII letters fold, so "main" matches "MAIN". Every other byte must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Whether the line is a "[Section]" line; name gets the text up to "]" or the line's end.
bool SectionName(std::string_view line, std::string_view& name) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return false;
  line.remove_prefix(1);
  // A missing "]" is accepted: "[Main" names Main, and "[]" gives an empty name.
  name = Trim(line.substr(0, line.find(']')));
  return true;
}

// Splits a "Key=Value" line at its first "="; false for any other line.
bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
  // The split is at the first "=", so "a=b=c" yields key "a" and value "b=c". The value is not
  // trimmed here.
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = line.substr(eq + 1);
  return true;
}

std::string_view CutAtLineEnd(std::string_view s) {
  // The length 3 keeps the NUL inside the view, since the literal alone would end before it. The
  // cut is at the first CR, LF or NUL.
  return s.substr(0, s.find_first_of(std::string_view("\r\n\0", 3)));
}

bool ParseInteger(std::string_view s, int& out) {
  // Hex reads as 32 unsigned bits taken as a signed int, so "0xFFFFFFFF" gives -1 and
  // "0x100000000" is refused. A bare "0x" falls through to the decimal branch and fails there.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    std::uint64_t v = 0;
    const auto* end = s.data() + s.size();
    const auto [p, ec] = std::from_chars(s.data() + 2, end, v, 16);
    if (ec != std::errc() || p != end || v > 0xFFFFFFFFu) return false;
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
  }
  // One leading "+" is accepted. "+-5" is refused because from_chars would take the "-", and "++5"
  // fails in from_chars.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return false;
  }
  int v = 0;
  const auto* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v, 10);
  if (ec != std::errc() || p != end || s.empty()) return false;
  out = v;
  return true;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

void TIniFile::EnsureLoaded() {
  if (loaded_) return;
  // Set before reading, so a failed read is not tried again on later calls.
  loaded_ = true;
  // Cleared first so that only a missing file (ENOENT) reads as empty. Any other failure sets
  // unreadable_, which makes UpdateFile refuse.
  errno = 0;
  const auto bytes = ReadFileBytes(fileName_);
  if (bytes) {
    // Some editors start the file with a UTF-8 byte order mark: read past it
    // (it would hide the first section) and put it back when writing.
    std::string_view text = *bytes;
    byteOrderMark_ = text.starts_with(kByteOrderMark);
    if (byteOrderMark_) text.remove_prefix(kByteOrderMark.size());
    lines_ = SplitTextLines(text);
  } else if (errno != ENOENT) {
    unreadable_ = true;
  }
}

int TIniFile::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::string_view name;
    if (SectionName(lines_[i], name) && SameName(name, section)) return static_cast<int>(i);
  }
  return -1;
}

int TIniFile::FindKey(int header, std::string_view key) const {
  // Stops at the next section header, so a key with the same name in a later section is never
  // found.
  for (std::size_t i = static_cast<std::size_t>(header) + 1; i < lines_.size(); ++i) {
    std::string_view name, value;
    if (SectionName(lines_[i], name)) break;
    if (KeyLine(lines_[i], name, value) && SameName(name, key)) return static_cast<int>(i);
  }
  return -1;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) {
  EnsureLoaded();
  const int header = FindSection(section);
  const int at = header < 0 ? -1 : FindKey(header, key);
  if (at < 0) return std::string(def);
  std::string_view name, value;
  KeyLine(lines_[static_cast<std::size_t>(at)], name, value);
  value = Trim(CutAtLineEnd(value));
  // One pair of matching quotes is stripped: "x" in double quotes gives x. A mismatched pair such
  // as 'x" is kept whole.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value.substr(0, kMaxValue));
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) {
  int value = def;
  // An empty default means that a missing, empty or non-numeric value gives def.
  return ParseInteger(ReadString(section, key, ""), value) ? value : def;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) {
  // Any nonzero integer counts as true. Text such as "yes" does not parse, so the result falls
  // back to def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  EnsureLoaded();
  // Set even when the value is unchanged, so the next UpdateFile rewrites the file.
  dirty_ = true;
  // The value is cut at its first line break, so one write can never add lines or sections.
  const std::string tail = "=" + std::string(CutAtLineEnd(value));
  const int header = FindSection(section);
  if (header < 0) {
    // A missing section is added at the end of the file, spelled as the caller gave it.
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::string(key) + tail);
    return;
  }
  const int at = FindKey(header, key);
  if (at >= 0) {
    // The key keeps the spelling it has in the file.
    auto& line = lines_[static_cast<std::size_t>(at)];
    std::string_view name, oldValue;
    KeyLine(line, name, oldValue);
    line = std::string(name) + tail;
    return;
  }
  // After the section's last line that is not blank.
  std::size_t insert = static_cast<std::size_t>(header) + 1;
  for (std::size_t i = insert; i < lines_.size(); ++i) {
    std::string_view name;
    if (SectionName(lines_[i], name)) break;
    if (!Trim(lines_[i]).empty()) insert = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert), std::string(key) + tail);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::UpdateFile() {
  if (!dirty_) return true;
  if (unreadable_) return false;
  std::size_t size = 0;
  // Two bytes are counted for each line's CRLF, since every line, the last one included, ends with
  // one.
  for (const auto& line : lines_) size += line.size() + 2;
  std::string text;
  text.reserve(size + kByteOrderMark.size());
  if (byteOrderMark_) text = kByteOrderMark;
  for (const auto& line : lines_) {
    text += line;
    text += "\r\n";
  }
  // On failure dirty_ stays set, so a later UpdateFile tries the write again.
  if (!ReplaceFile(fileName_, text)) return false;
  dirty_ = false;
  return true;
}
