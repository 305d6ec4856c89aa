// The server list file (hand-edited, copied from Windows, downloaded):
// Load, Save, Load gives the same servers, the same own entries and the same
// comment lines; the saved file marks exactly the own and the tested entries;
// a second save is byte for byte the first; reading the same bytes as a
// download gives the same list as loading them from the file, with no entry
// own or tested.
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
    if (a.Get(i)->Name != b.Get(i)->Name || a.Get(i)->Location != b.Get(i)->Location ||
        a.Get(i)->Own != b.Get(i)->Own || a.Get(i)->Verdict != b.Get(i)->Verdict ||
        a.Get(i)->OffersNts != b.Get(i)->OffersNts)
      return false;
  }
  return true;
}

// The comment lines other than the marks, which are written afresh.
std::vector<std::string> Comments(std::string_view text) {
  std::vector<std::string> out;
  for (auto& line : SplitLines(text))
    if (IsCommentLine(line) && !IsOwnMarkLine(line) && !IsVerdictMarkLine(line))
      out.push_back(line);
  return out;
}

std::vector<std::string> Marks(std::string_view text) {
  std::vector<std::string> out;
  for (auto& line : SplitLines(text))
    if (IsOwnMarkLine(line) || IsVerdictMarkLine(line)) out.push_back(line);
  return out;
}

// The marks a save writes: the own entries', then the tested entries'.
std::vector<std::string> MarksFor(const TServerList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i)
    if (list.Get(i)->Own) out.push_back(OwnMarkLine(*list.Get(i)));
  for (int i = 0; i < list.Count(); ++i)
    if (list.Get(i)->Verdict != TServerVerdict::Untested)
      out.push_back(VerdictMarkLine(*list.Get(i)));
  return out;
}

bool NoneOwnOrTested(const TServerList& list) {
  for (int i = 0; i < list.Count(); ++i)
    if (list.Get(i)->Own || list.Get(i)->Verdict != TServerVerdict::Untested) return false;
  return true;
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
  FUZZ_CHECK(Marks(*saved) == MarksFor(loaded),
             "the saved file marks exactly the own and the tested entries");
  reloaded.SaveToFile();
  FUZZ_CHECK(ReadFileBytes(path) == saved, "a second save is byte for byte the first");

  TServerList downloaded;
  downloaded.Add(new TServer("replaced.example;x"));
  FUZZ_CHECK(downloaded.LoadFromText(input) == count, "download count");
  FUZZ_CHECK(NoneOwnOrTested(downloaded), "a download makes no entry own or tested");
  for (int i = 0; i < loaded.Count(); ++i) {
    loaded.Get(i)->Own = false;
    loaded.Get(i)->Verdict = TServerVerdict::Untested;
    loaded.Get(i)->OffersNts = false;
  }
  FUZZ_CHECK(SameServers(loaded, downloaded), "a download reads as the file does");
  return 0;
}
