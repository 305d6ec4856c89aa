// Where the data folder and the set-time helper are found: the portable
// folder kept as it is, the user's copy made once from the shipped folder.
// Permission cases run in a child as nobody when the tests run as root (root
// passes every permission check).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/Layout.h"

namespace fs = std::filesystem;

namespace {

// The child drops to this value as both user and group.
constexpr uid_t kNobody = 65534;

// Returns the whole file as bytes. A file that cannot be opened gives an empty string, which the
// existence checks rely on.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parent folders are created first so a file can go straight into a fresh tree.
void Write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every file in folder with its bytes, sorted by name; "" when there is no folder.
std::string Snapshot(const std::string& folder) {
  // The map sorts entries by name, so two snapshots compare equal whatever order the folder lists
  // them in.
  std::map<std::string, std::string> files;
  // With an error code, a missing folder or "" yields no entries instead of throwing, so the
  // snapshot is "".
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    files[entry.path().filename()] = Read(entry.path());
  }
  std::string text;
  for (const auto& [name, bytes] : files) text += name + "=" + bytes + "\n";
  return text;
}

// Keeps only the permission bits; a path that cannot be stat'ed gives 0.
mode_t Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs body in a child process, as nobody when we are root, and expects the
// child's checks to have passed.
void AsUser(const std::function<void()>& body) {
  // Checks failing in the child do not reach the parent's gtest state. The child reports them
  // through its exit status: 1 for failed checks, 3 when dropping rights failed.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group is set before the user, because once the user is not root the group can no longer
    // be changed.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    body();
    ::_exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = -1;
  // Waits again when a signal interrupts the wait, so status is never read before the child ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal fails here rather than being read as an exit code.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see above)";
}

// A fresh folder the user the checks run as owns.
class Tree : public testing::Test {
 protected:
  // mkdtemp fills in the X's in place. root_ ends in "/" so the tests can append relative paths
  // directly.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tidewell-layout-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern + "/";
    // Under root the folder goes to the user the child becomes, so the child can build its tree
    // inside it.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(root_.c_str(), kNobody, kNobody), 0);
    }
  }
  // Folders the cases made read-only (0555) are opened to 0700 first; otherwise remove_all could
  // not delete what lies inside them.
  void TearDown() override {
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_directory() && !entry.is_symlink()) ::chmod(entry.path().c_str(), 0700);
    }
    fs::remove_all(root_);
  }
  std::string root_;
};

// Program folders as they lie on disk: what is there before the start.
enum class Shipped { None, Beside, BesideReadOnly, BesideReadOnlyFolder, Share, ShareConfigOnly };
// Tells whether the user's copy already exists in the XDG data folder before the start.
enum class Own { Missing, Present };
// Xdg passes an absolute data home and XdgRelative a relative one. The other values pass none.
// NoHome also passes an empty home, and HomeReadOnly makes home 0555.
enum class Env { Xdg, XdgRelative, HomeOnly, NoHome, HomeReadOnly };
// The enum order matters: every value from XdgCopy on is a per-user folder.
enum class Want { Beside, Share, XdgCopy, HomeCopy, ExistingCopy };

// created expects a copy made during this call; error expects a non-empty Error string.
struct Case {
  const char* name;
  Shipped shipped;
  Own own;
  Env env;
  Want want;
  bool created;
  bool error;
};

const Case kCases[] = {
    {"PortableWritableStaysBeside", Shipped::Beside, Own::Missing, Env::Xdg, Want::Beside, false,
     false},
    {"PortableReadOnlyFolderWritableFilesStaysBeside", Shipped::BesideReadOnlyFolder, Own::Missing,
     Env::Xdg, Want::Beside, false, false},
    {"PortableReadOnlyGoesToXdgCopy", Shipped::BesideReadOnly, Own::Missing, Env::Xdg,
     Want::XdgCopy, true, false},
    {"SystemGoesToXdgCopy", Shipped::Share, Own::Missing, Env::Xdg, Want::XdgCopy, true, false},
    {"SystemWithoutXdgGoesToHomeCopy", Shipped::Share, Own::Missing, Env::HomeOnly, Want::HomeCopy,
     true, false},
    {"RelativeXdgIsIgnored", Shipped::Share, Own::Missing, Env::XdgRelative, Want::HomeCopy, true,
     false},
    {"ExistingCopyIsUsedAsItIs", Shipped::Share, Own::Present, Env::Xdg, Want::ExistingCopy, false,
     false},
    {"CopyHoldsOnlyWhatWasShipped", Shipped::ShareConfigOnly, Own::Missing, Env::Xdg, Want::XdgCopy,
     true, false},
    {"NoHomeReadsTheShippedFolder", Shipped::Share, Own::Missing, Env::NoHome, Want::Share, false,
     true},
    {"UnwritableHomeReadsTheShippedFolder", Shipped::Share, Own::Missing, Env::HomeReadOnly,
     Want::Share, false, true},
    {"NothingShippedStaysBeside", Shipped::None, Own::Missing, Env::Xdg, Want::Beside, false,
     false},
};

// Each row of kCases runs in a fresh Tree.
class DataFolder : public Tree, public testing::WithParamInterface<Case> {};

TEST_P(DataFolder, Chosen) {
  const Case& c = GetParam();
  AsUser([&] {
    const std::string bin = root_ + "usr/bin/";
    const std::string beside = bin + "dat/";
    const std::string share = root_ + "usr/share/tidewell/dat/";
    const std::string home = root_ + "home/";
    const std::string xdg = root_ + "xdg/";
    fs::create_directories(bin);
    fs::create_directories(home);
    // The enum order puts Share and ShareConfigOnly at or after Share, so both ship under
    // usr/share, and the Beside kinds ship next to the binary.
    const std::string shipped = c.shipped == Shipped::None    ? ""
                                : c.shipped >= Shipped::Share ? share
                                                              : beside;
    if (!shipped.empty()) {
      Write(shipped + "config.dat", "[Main]\r\nLanguage=1\r\n");
      if (c.shipped != Shipped::ShareConfigOnly) Write(shipped + "server.dat", "##\r\n");
    }
    // BesideReadOnly makes files and folder unwritable. BesideReadOnlyFolder locks only the
    // folder, and that row still expects the beside folder to be used.
    if (c.shipped == Shipped::BesideReadOnly) {
      ::chmod((beside + "config.dat").c_str(), 0444);
      ::chmod((beside + "server.dat").c_str(), 0444);
    }
    if (c.shipped == Shipped::BesideReadOnly || c.shipped == Shipped::BesideReadOnlyFolder) {
      ::chmod(beside.c_str(), 0555);
    }
    if (c.own == Own::Present) Write(xdg + "tidewell/dat/config.dat", "mine");
    if (c.env == Env::HomeReadOnly) ::chmod(home.c_str(), 0555);

    // Taken before the call so the check below can show the shipped files were never changed.
    const std::string before = Snapshot(shipped);
    const std::string dataHome = c.env == Env::Xdg           ? xdg
                                 : c.env == Env::XdgRelative ? "relative/xdg"
                                                             : "";
    // The home folder is passed without its trailing slash; NoHome passes "".
    const TDataFolder got = ChooseDataFolder(
        bin, dataHome, c.env == Env::NoHome ? "" : home.substr(0, home.size() - 1));

    const std::string xdgCopy = xdg + "tidewell/dat/";
    const std::string homeCopy = home + ".local/share/tidewell/dat/";
    // ExistingCopy expects the same XDG path as XdgCopy; it differs only in what the copy holds
    // afterwards.
    const std::string want = c.want == Want::Beside     ? beside
                             : c.want == Want::Share    ? share
                             : c.want == Want::HomeCopy ? homeCopy
                                                        : xdgCopy;
    EXPECT_EQ(got.Path, want);
    EXPECT_EQ(Snapshot(shipped), before) << "the shipped folder was changed";
    // True for XdgCopy, HomeCopy and ExistingCopy, by the enum order.
    EXPECT_EQ(got.PerUser, c.want >= Want::XdgCopy);
    EXPECT_EQ(got.Created, c.created);
    EXPECT_EQ(!got.Error.empty(), c.error) << got.Error;
    if (c.want == Want::ExistingCopy) {
      EXPECT_EQ(Read(xdgCopy + "config.dat"), "mine");
      EXPECT_FALSE(fs::exists(xdgCopy + "server.dat"));
    }
    if (c.created) {
      // A copy of what was shipped, private to the user, and nothing else.
      EXPECT_EQ(Mode(want), 0700u);
      for (const char* name : {"config.dat", "server.dat"}) {
        // Each file must exist in the copy exactly when it was shipped, so ShareConfigOnly leaves
        // no server.dat.
        EXPECT_EQ(fs::exists(want + name), fs::exists(shipped + name)) << name;
        if (!fs::exists(shipped + name)) continue;
        EXPECT_EQ(Read(want + name), Read(shipped + name)) << name;
        EXPECT_EQ(Mode(want + name), 0600u) << name;
      }
      // For ".../tidewell/dat/", the first parent_path only drops the trailing slash and the
      // second gives ".../tidewell". That folder must hold dat alone.
      EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(want).parent_path().parent_path()),
                              fs::directory_iterator()),
                1)
          << "a temporary folder was left beside the copy";
    }
    // Without a per-user folder, neither candidate location may have been created.
    if (!got.PerUser) {
      // Nothing was made for the user.
      EXPECT_FALSE(fs::exists(xdg + "tidewell"));
      EXPECT_FALSE(fs::exists(home + ".local"));
    }
  });
}

// Each instance is named after its row's name, so a failure shows which layout broke.
INSTANTIATE_TEST_SUITE_P(Layouts, DataFolder, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The copy is made once; a later start reads and writes only that one.
TEST_F(Tree, CopyIsMadeOnce) {
  // The share folder is found next to "bin" under the same prefix, as usr/share is next to usr/bin
  // above. The home is "".
  AsUser([&] {
    Write(root_ + "share/tidewell/dat/config.dat", "shipped");
    fs::create_directories(root_ + "bin");
    const TDataFolder first = ChooseDataFolder(root_ + "bin/", root_ + "xdg", "");
    ASSERT_TRUE(first.Created);
    // The copy is changed between the calls, so a second copy from the shipped folder would show
    // up as "shipped" again.
    Write(first.Path + "config.dat", "changed");
    const TDataFolder second = ChooseDataFolder(root_ + "bin/", root_ + "xdg", "");
    EXPECT_EQ(second.Path, first.Path);
    EXPECT_FALSE(second.Created);
    EXPECT_EQ(Read(second.Path + "config.dat"), "changed") << "the user's copy was made again";
  });
}

// One row lists the files that exist under the prefix and the path expected back.
struct HelperCase {
  const char* name;
  std::vector<std::string> present;  // relative to the prefix
  std::string want;                  // relative to the prefix, "" for none
};

class Helper : public Tree, public testing::WithParamInterface<HelperCase> {};

// This test runs as the test's own user, because only files are looked for and no permission is
// involved.
TEST_P(Helper, Found) {
  const HelperCase& c = GetParam();
  fs::create_directories(root_ + "bin");
  for (const std::string& path : c.present) Write(root_ + path, "#!/bin/sh\n");
  // The cases show the folder next to the binary winning over libexec/tidewell. Any other file,
  // such as bin/dat/config.dat, does not count, and finding nothing gives "".
  EXPECT_EQ(FindSetTimeHelper(root_ + "bin/"), c.want.empty() ? "" : root_ + c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Helper,
    testing::Values(
        HelperCase{"Beside", {"bin/tidewell-settime"}, "bin/tidewell-settime"},
        HelperCase{"BesideWinsOverLibexec",
                   {"bin/tidewell-settime", "libexec/tidewell/tidewell-settime"},
                   "bin/tidewell-settime"},
        HelperCase{
            "Libexec", {"libexec/tidewell/tidewell-settime"}, "libexec/tidewell/tidewell-settime"},
        HelperCase{"Lib", {"lib/tidewell/tidewell-settime"}, "lib/tidewell/tidewell-settime"},
        HelperCase{"None", {"bin/dat/config.dat"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
