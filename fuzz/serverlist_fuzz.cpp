// The server list file (hand-edited, copied from Windows, downloaded):
// Load, Save, Load gives the same servers and comment lines; a second save is
// byte for byte the first; reading the same bytes as a download gives the
// same list as loading them from the file.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "platform/TextFile.h"
#include "store/Prefs.h"

namespace {

bool SameServers(const TServerList& a, const TServerList& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i) {
    if (a.Get(i)->Name != b.Get(i)->Name || a.Get(i)->Location != b.Get(i)->Location) return false;
  }
  return true;
}

std::vector<std::string> Comments(std::string_view text) {
  std::vector<std::string> out;
  for (auto& line : SplitLines(text))
    if (IsCommentLine(line)) out.push_back(line);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const std::string path = ScratchDir() + "/server.dat";
  FUZZ_CHECK(ReplaceFile(path, input), "write the input");

  TServerList loaded(path);
  const int count = loaded.LoadFromFile();
  FUZZ_CHECK(count == loaded.Count(), "load returns the count");
  FUZZ_CHECK(loaded.SaveToFile() == count, "save returns the count");
  const auto saved = ReadFileBytes(path);
  FUZZ_CHECK(saved.has_value(), "saved file");

  TServerList reloaded(path);
  FUZZ_CHECK(reloaded.LoadFromFile() == count, "reload count");
  FUZZ_CHECK(SameServers(loaded, reloaded), "Load, Save, Load gives the same servers");
  FUZZ_CHECK(Comments(*saved) == Comments(input), "comment lines are kept, in order");
  reloaded.SaveToFile();
  FUZZ_CHECK(ReadFileBytes(path) == saved, "a second save is byte for byte the first");

  TServerList downloaded;
  downloaded.Add(new TServer("replaced.example;x"));
  FUZZ_CHECK(downloaded.LoadFromText(input) == count, "download count");
  FUZZ_CHECK(SameServers(loaded, downloaded), "a download reads as the file does");
  return 0;
}
