// One program per settings folder: the lock, the hand-over and the names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "Instance.h"
#include "support/Helpers.h"

namespace {

TEST(Instance, ALaterClaimForTheSameFolderHandsOverToTheFirst) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid() && QDir(dir.path()).mkpath("dat"));
  const std::string dat = dir.path().toStdString() + "/dat";
  TInstance first(dat);
  ASSERT_EQ(first.Claim(), TInstance::TClaim::First);
  int requests = 0;
  QObject::connect(&first, &TInstance::optionsRequested, [&] { ++requests; });

  // The same folder spelt another way is the same program.
  TInstance second(dir.path().toStdString() + "/./dat/");
  EXPECT_EQ(second.SocketPath(), first.SocketPath());
  ASSERT_EQ(second.Claim(), TInstance::TClaim::Running);
  std::atomic<bool> done{false};
  bool handed = false;
  std::thread later([&] {
    handed = second.HandOver(5000);
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 8000));
  later.join();
  EXPECT_TRUE(handed);
  QTest::qWait(20);
  EXPECT_EQ(requests, 1);

  // Another folder is another program.
  QTemporaryDir other;
  TInstance elsewhere(other.path().toStdString());
  EXPECT_NE(elsewhere.LockPath(), first.LockPath());
  EXPECT_EQ(elsewhere.Claim(), TInstance::TClaim::First);
}

TEST(Instance, TheLockAndSocketAreTheUsersOwn) {
  QTemporaryDir dir;
  TInstance first(dir.path().toStdString());
  ASSERT_EQ(first.Claim(), TInstance::TClaim::First);
  struct stat st {};
  ASSERT_EQ(stat(first.LockPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  ASSERT_EQ(stat(first.SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(Instance, NobodyListeningMeansNoHandOver) {
  QTemporaryDir dir;
  TInstance alone(dir.path().toStdString());
  EXPECT_FALSE(alone.HandOver(300));
}

// $XDG_RUNTIME_DIR is taken only as a folder of this user that nobody else
// may enter, as the private folder in the temporary folder is.
TEST(Instance, ARuntimeFolderOthersMayEnterIsNotTaken) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const std::string path = runtime.path().toStdString();
  struct Row {
    const char* name;
    std::string value;
    mode_t mode;
    bool taken;
  } rows[] = {
      {"private", path, 0700, true},
      {"others may enter", path, 0711, false},
      {"others may read", path, 0755, false},
      {"not absolute", "relative", 0700, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
    TScopedEnv env("XDG_RUNTIME_DIR", row.value);
    const std::string folder = TInstance::RuntimeFolder();
    EXPECT_EQ(folder == path, row.taken) << folder;
    EXPECT_FALSE(folder.empty());  // else the private folder in the temporary folder
  }
}

}  // namespace
