// TIniFile: a settings file of the profile-file kind ("[Section]" lines and
// "Key=Value" lines). Section and key names match without regard to ASCII
// case; values are trimmed of blanks and tabs, lose one pair of surrounding
// quotes, and are read to at most 2047 bytes. The file is read on first use
// and edited in memory; UpdateFile writes it back in one safe replacement,
// keeping every line it did not change (other sections and keys, comments).
// Lines end with CR LF when written. Texts are bytes, never converted; a
// UTF-8 byte order mark at the start of the file is passed over and kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TIniFile {
 public:
  static constexpr std::size_t kMaxValue = 2047;

  // Touches no file yet.
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  // The key's value, or def when the section or the key is missing.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def);
  // The value as a decimal integer or with a 0x/0X prefix; def when the key is
  // missing or its value is anything else (empty, words, out of the 32-bit range).
  int ReadInteger(std::string_view section, std::string_view key, int def);
  // ReadInteger(key, def ? 1 : 0) != 0.
  bool ReadBool(std::string_view section, std::string_view key, bool def);

  // Sets the key in memory: an existing key keeps its place and spelling (the first one
  // when it occurs twice); a new key goes after the last line of its section,
  // a new section at the end. A value is cut at its first CR, LF or NUL, so
  // a value can never add lines to the file.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);  // decimal
  void WriteBool(std::string_view section, std::string_view key, bool value);    // "1" or "0"

  // Writes the file when something changed (creating the file, never its
  // folder). False when the write was refused, or when the file exists but
  // could not be read (so writing would lose its contents).
  bool UpdateFile();

 private:
  void EnsureLoaded();
  // Index of the section's header line, or -1.
  int FindSection(std::string_view section) const;
  // Index of the key's line within the section that starts at header, or -1.
  int FindKey(int header, std::string_view key) const;

  std::string fileName_;
  std::vector<std::string> lines_;
  bool loaded_ = false;
  bool unreadable_ = false;
  bool dirty_ = false;
  bool byteOrderMark_ = false;
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
};
