/*
 * Test helpers for the store: a temporary application folder made with mkdtemp and removed with
 * all its contents on destruction. They also give raw byte reads and writes, an lstat existence
 * check and fixture loading. path_ ends in a slash so names can be appended directly.
 */
#include "StoreFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

TempAppDir::TempAppDir() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used when set and not empty; mkdtemp replaces the six X's.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tidewell-store-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern + "/";
}

TempAppDir::~TempAppDir() {
  std::error_code ec;
  // Tests may leave folders without write or search rights.
  ::chmod(path_.c_str(), 0700);
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

void TempAppDir::MakeDat() const { ASSERT_EQ(::mkdir(Dat().c_str(), 0755), 0); }

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat makes a dangling link count as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Fixture(const std::string& name) {
  const std::string path = std::string(TW_TEST_DATA) + "/store/" + name;
  EXPECT_TRUE(Exists(path)) << path;
  return ReadBytes(path);
}
