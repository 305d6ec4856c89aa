/*
 * Implements the shared server-page fixture and its helpers. SetUp fixes the fake clock and points
 * the configuration folder into a fresh temporary program folder. MakeMain and Open then build the
 * main window and the Options dialog over that folder, and Close and TearDown destroy them, dialog
 * first. The message-box helpers hand modal::Expect a callback that records what a box showed and
 * clicks one of its buttons. InPrivateNetwork reruns the current test as a child under `unshare
 * -n`, marked by an environment variable.
 */
#include "ServerFixture.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QPushButton>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/Spawn.h"
#include "support/FakeClock.h"
#include "support/ModalWatch.h"

namespace {

// Set in the child that InPrivateNetwork starts.
constexpr const char* kInNamespace = "TIDEWELL_TEST_PRIVATE_NET";

// Puts `unshare -n --` in front of the command. Returns -1 when the spawn fails, else what
// WaitProgram reports for a 90-second deadline; InPrivateNetwork counts only 0 as success.
int RunUnshared(const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"unshare", "-n", "--"};
  argv.insert(argv.end(), command.begin(), command.end());
  const pid_t pid = SpawnProgram(argv, true, kSpawnDevNull, kSpawnInherit, kSpawnInherit);
  if (pid < 0) return -1;
  return WaitProgram(pid, std::chrono::steady_clock::now() + std::chrono::seconds(90));
}

}  // namespace

std::string ServersData(const std::string& name) {
  return std::string(TW_TEST_DATA) + "/servers/" + name;
}

// The callback keeps seen by reference, so seen must outlive the box. Text, icon and enabled are
// copied before the click, which closes the box. A failed ASSERT_NE ends only the callback.
void AnswerBox(TBoxSeen& seen, QMessageBox::StandardButton click) {
  modal::Expect([&seen, click](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr) << "expected a message box, got " << w->metaObject()->className();
    seen.shown = true;
    seen.text = box->text();
    seen.icon = box->icon();
    seen.enabled = box->isEnabled();
    QAbstractButton* button = box->button(click);
    ASSERT_NE(button, nullptr) << "the box has no such button";
    button->click();
  });
}

// Records the box as AnswerBox does, but looks the button up by object name with findChild rather
// than by standard kind.
void AnswerChoice(TBoxSeen& seen, const char* name) {
  modal::Expect([&seen, name](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr) << "expected the report question";
    seen.shown = true;
    seen.text = box->text();
    seen.icon = box->icon();
    seen.enabled = box->isEnabled();
    auto* button = box->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
  });
}

// ---- The fixture ----

void ServerPage::SetUp() {
  // Reset comes first so that Fixed and AllowSet start from their defaults. The fixed time is
  // three seconds before the 14:11:20 that the OwnServer tests' scripted servers answer with.
  FakeClock().Reset();
  FakeClock().Fixed = DateTimeToSystemTime(EncodeDateTime(2003, 6, 26, 14, 11, 17));
  FakeClock().AllowSet = false;
  setenv("LC_ALL", "C.UTF-8", 1);
  ASSERT_TRUE(appDir_.isValid());
  ASSERT_TRUE(QDir(appDir_.path()).mkpath("dat"));
  // Closing the dialog writes or removes the autostart entry: keep it private.
  setenv("XDG_CONFIG_HOME", (AppDir() + "config").c_str(), 1);
}

void ServerPage::TearDown() {
  // The dialog is made over main_.get(), so it is destroyed before the main window.
  Close();
  main_.reset();
  FakeClock().Reset();
}

void ServerPage::WriteServerFile(const std::string& bytes) {
  // Binary mode writes the given "\r\n" endings byte for byte.
  std::ofstream(AppDir() + "dat/server.dat", std::ios::binary) << bytes;
}

void ServerPage::MakeMain() {
  main_ = std::make_unique<TfrmMain>(AppDir());
  main_->Timer->SetEnabled(false);  // no tray start-up while a test runs
}

void ServerPage::AddServers(const std::vector<std::string>& lines) {
  if (!main_) MakeMain();
  for (const std::string& line : lines) Prefs().Servers->Add(new TServer(line));
}

TfrmOptions& ServerPage::Open() {
  if (!main_) MakeMain();
  dialog_ = std::make_unique<TfrmOptions>(main_.get());
  // The global frmOptions points at the open dialog. Close sets it back to null so it never
  // outlives the dialog.
  frmOptions = dialog_.get();
  ApplyLanguageToOptions(dialog_.get());
  return *dialog_;
}

void ServerPage::Close() {
  dialog_.reset();
  frmOptions = nullptr;
}

QStringList ServerPage::Items() {
  QStringList items;
  for (int i = 0; i < ui().cbxServer->count(); ++i) items << ui().cbxServer->itemText(i);
  return items;
}

std::vector<std::string> ServerPage::Names() {
  std::vector<std::string> names;
  for (int i = 0; i < Prefs().Servers->Count(); ++i) names.push_back(Prefs().Servers->Get(i)->Name);
  return names;
}

// ---- A private network ----

bool InPrivateNetwork() {
  if (getenv(kInNamespace)) {
    // The child: bring loopback up and let every group use ping sockets.
    if (!SetUpPrivateNetwork({.loopbackUp = true, .pingSockets = true})) {
      ADD_FAILURE() << "could not bring loopback up and open ping sockets in the private network";
      return false;
    }
    return true;
  }
  // Probing with `true` first makes a host that forbids namespaces skip the test instead of
  // failing it. GTEST_SKIP returns from its enclosing function, which must return void, hence the
  // lambda.
  if (RunUnshared({"true"}) != 0) {
    [] {
      GTEST_SKIP() << "a private network namespace is not permitted here (unshare -n failed)";
    }();
    return false;
  }
  char exe[PATH_MAX] = {};
  // readlink adds no terminating zero, so the path is built from its length n.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find the test program";
    return false;
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The filter makes the child run only this one test.
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  // The marker is set only around the child run, so the child inherits it and later tests in this
  // process do not.
  setenv(kInNamespace, "1", 1);
  const int status = RunUnshared({std::string(exe, static_cast<std::size_t>(n)), filter});
  unsetenv(kInNamespace);
  EXPECT_EQ(status, 0) << "the test failed inside the private network (see its output above)";
  // The parent always returns false, so the caller's body never runs a second time outside the
  // namespace.
  return false;
}

// ---- Processes and folders ----

bool TFixtureServer::StartFiles(std::string& why) {
  return process_.Start({TW_PYTHON3, "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                         ServersData("www"), "0"},
                        why);
}

bool TFixtureServer::StartScripted(std::string& why) {
  return process_.Start({TW_PYTHON3, HandoffData("fixture_server.py")}, why);
}

std::string TFixtureServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(process_.port()) + path;
}

TScratchDir::TScratchDir() {
  char cwd[PATH_MAX];
  // The old working directory is kept for the destructor; if getcwd fails, nothing is restored.
  if (getcwd(cwd, sizeof cwd)) oldCwd_ = cwd;
  if (dir_.isValid() && chdir(dir_.path().toLocal8Bit().constData()) != 0) {
    ADD_FAILURE() << "cannot enter " << path();
  }
}

TScratchDir::~TScratchDir() {
  if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back";
}

QStringList TScratchDir::Files() const {
  // Hidden entries count as well. NoDotAndDotDot gives an empty list for an empty folder.
  return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}
