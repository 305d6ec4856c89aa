// Helpers for the store tests: a private temporary program folder and
// byte-exact file access.
#pragma once

#include <string>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempAppDir {
 public:
  TempAppDir();
  ~TempAppDir();
  TempAppDir(const TempAppDir&) = delete;
  TempAppDir& operator=(const TempAppDir&) = delete;

  // The folder with a trailing '/'.
  const std::string& Path() const { return path_; }
  // Its dat/ folder with a trailing '/', as TPrefs takes it.
  std::string Dat() const { return path_ + "dat/"; }
  std::string Config() const { return path_ + "dat/config.dat"; }
  std::string ServerFile() const { return path_ + "dat/server.dat"; }
  void MakeDat() const;

 private:
  std::string path_;
};

std::string ReadBytes(const std::string& path);  // "" when missing
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
std::string Fixture(const std::string& name);  // bytes of tests/data/store/<name>
