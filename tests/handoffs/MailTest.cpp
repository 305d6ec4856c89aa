// The mail hand-offs against stand-in mail programs (the user's and sendmail)
// that record, refuse, vanish or hang, and the mailto: URL.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/Mail.h"
#include "support/Helpers.h"

namespace {

namespace fs = std::filesystem;

class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // A stray SIGPIPE must end this process, so a missed one shows as a crash.
    signal(SIGPIPE, SIG_DFL);
    // SIG_DFL alone does not deliver the signal while this thread blocks it, because a blocked
    // SIGPIPE is only held pending. Unblocking it here means a write to a closed pipe ends the
    // test run instead of being silently swallowed.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  }
  // Resets the three process-wide mail settings the tests change. The next test then starts from
  // empty program paths and a 30000 ms mail timeout, whatever the last test set.
  void TearDown() override {
    SetMailProgram("");
    SetMailClientProgram("");
    SetMailTimeout(30000);
  }
  // Reads back a file that a handoff script left in the capture folder, such as "stdin", "argv" or
  // "pid". A file that was never written reads as empty, which the pid checks below rely on.
  std::string Captured(const char* what) const { return ReadWholeFile(dir_.path() / what); }

  TTempDir dir_;
  // dir_ is declared before capture_, so it is constructed first and its path already exists when
  // HANDOFF_CAPTURE is set from it.
  TScopedEnv capture_{"HANDOFF_CAPTURE", dir_.path().string()};
};

TEST_F(MailTest, RecipientGetsHeadersAndTheBodyByteForByte) {
  const std::string program = HandoffData("record-args.sh");
  SetMailProgram(program);
  TMailMessage m;
  m.To = "support@corvanta.example";
  m.Subject = "___Tidewell, Serverlist report";
  // The body mixes a non-ASCII byte, shell metacharacters, CRLF, a leading "-f", printf-style
  // marks and a line holding only "." so any rewriting of the body shows up as a byte difference.
  m.Body =
      "Folgende Server konnten nicht gepr\xFC"
      "ft werden:\n\nx;touch pwned\r\n-f\r\n"
      "%u%n%s\r\n.\r\n\n\n17.03.2024 09:05:00\n";
  ASSERT_EQ(SendMail(m), TMailResult::Sent);
  // -t makes sendmail take recipients from the To header and -i keeps a lone "." line from ending
  // input, so no value from the message ever becomes a command-line argument.
  EXPECT_EQ(ReadRecords(dir_.path() / "argv"), (std::vector<std::string>{program, "-t", "-i"}));
  // The headers use LF only and end with one blank line. The body follows with its own CR bytes
  // and the lone "." line untouched, under a windows-1252 charset that matches its non-ASCII byte.
  EXPECT_EQ(Captured("stdin"),
            "To: support@corvanta.example\n"
            "Subject: ___Tidewell, Serverlist report\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=windows-1252\n"
            "Content-Transfer-Encoding: 8bit\n"
            "\n" +
                m.Body);
}

// Each row goes through ComposeMail. Everything before "MIME-Version:" must equal expectedHead,
// and everything after the first blank line must be exactly the body.
TEST_F(MailTest, HeaderValuesCannotAddHeaders) {
  struct Row {
    const char* name;
    std::string to, subject;
    std::string expectedHead;
  };
  const Row rows[] = {
      {"line breaks folded", "a@corvanta.example\r\nBcc: victim@corvanta.example",
       "Hi\nBcc: other@corvanta.example\r\n\r\nbody",
       "To: a@corvanta.example Bcc: victim@corvanta.example\n"
       "Subject: Hi Bcc: other@corvanta.example body\n"},
      // Bytes above 0x7F travel as encoded words, split before a word grows past 75.
      {"8-bit subject", "support@corvanta.example",
       "___Tidewell, Serverliste \xFC"
       "ber nicht erreichbare Server",
       "To: support@corvanta.example\n"
       "Subject: =?windows-1252?B?X19fVGlkZXdlbGwsIFNlcnZlcmxpc3RlIPxiZXIgbmljaHQgZXJyZWlj?=\n"
       " =?windows-1252?B?aGJhcmUgU2VydmVy?=\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = ComposeMail({row.to, row.subject, "body\n"});
    EXPECT_EQ(text.substr(0, text.find("MIME-Version:")), row.expectedHead);
    // Searching for the first "\n\n" also proves the CRLF pairs in the subject did not open the
    // body early, since an early break would leave more than "body\n" after it.
    EXPECT_EQ(text.substr(text.find("\n\n") + 2), "body\n");
  }
}

TEST_F(MailTest, NoMailProgramMeansNothingSent) {
  // A configured path that does not exist yields NoMailer rather than Failed.
  SetMailProgram((dir_.path() / "no-such-sendmail").string());
  EXPECT_EQ(SendMail({"support@corvanta.example", "s", "b"}), TMailResult::NoMailer);
}

// The usual places come first; PATH is only searched in absolute folders.
TEST_F(MailTest, SendmailIsFoundInPathFolders) {
  for (const char* p : {"/usr/sbin/sendmail", "/usr/lib/sendmail"}) {
    // A mailer in either standard place would be chosen before PATH is read and would really send,
    // so the case is skipped.
    if (fs::exists(p)) GTEST_SKIP() << p << " exists; this case would mail through it";
  }
  fs::create_directory(dir_.path() / "bin");
  fs::create_symlink(HandoffData("record-args.sh"), dir_.path() / "bin" / "sendmail");
  const fs::path oldCwd = fs::current_path();
  // With the temp folder as working folder, the relative "bin" entry would reach the real link.
  // NoMailer for that row shows relative entries are passed over. The ":" row holds only empty
  // entries and must find nothing as well.
  fs::current_path(dir_.path());
  struct Row {
    std::string path;
    TMailResult result;
  };
  const Row rows[] = {
      {"/nonexistent:" + (dir_.path() / "bin").string(), TMailResult::Sent},
      {"bin", TMailResult::NoMailer},
      {":", TMailResult::NoMailer},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // PATH is restored as each iteration ends.
    TScopedEnv path("PATH", row.path);
    EXPECT_EQ(SendMail({"support@corvanta.example", "s", "b"}), row.result);
  }
  fs::current_path(oldCwd);
}

TEST_F(MailTest, RefusedVanishedOrHungMailFails) {
  // 4 << 20 is 4,194,304 bytes. Writing it to a script that exits at once hits a closed pipe,
  // which would kill the run if SIGPIPE got through. Writing it to a script that never reads
  // blocks until the timeout.
  const std::string big(4 << 20, 'x');  // far more than a pipe holds
  struct Row {
    const char* name;
    const char* program;
    const char* exitStatus;
    std::string body;
    bool hangs;
  };
  const Row rows[] = {
      {"mail program says no", "record-args.sh", "75", "body\n", false},
      {"exits without reading", "exit-at-once.sh", "0", big, false},
      {"hangs after a short body", "never-exits.sh", "0", "body\n", true},
      {"hangs without reading a long body", "never-exits.sh", "0", big, true},
  };
  // Each hanging row costs about this one second before it is cut off.
  SetMailTimeout(1000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the previous row's pid so a stale one cannot pass the check below.
    fs::remove(dir_.path() / "pid");
    SetMailProgram(HandoffData(row.program));
    TScopedEnv exitStatus("HANDOFF_EXIT", row.exitStatus);
    EXPECT_EQ(SendMail({"support@corvanta.example", "s", row.body}), TMailResult::Failed);
    if (row.hangs) {
      // It was stopped and reaped, not left behind.
      const std::string pid = Captured("pid");
      ASSERT_FALSE(pid.empty());
      // kill with signal 0 only probes for the process. A zombie still answers, so ESRCH shows the
      // child was both killed and waited for.
      EXPECT_EQ(kill(std::stoi(pid), 0), -1);
      EXPECT_EQ(errno, ESRCH);
    }
  }
}

// The user's mail program is found in PATH and gets each value as an argument
// of its own: nothing in a subject or body is read as an option or by a shell.
TEST_F(MailTest, MailProgramInPathGetsSubjectBodyAndAddressAsTheyAre) {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directory(bin);
  fs::create_symlink(HandoffData("record-args.sh"), bin / "xdg-email");
  // The missing folder comes first, so the lookup must carry on to the next PATH entry to find the
  // mail program.
  TScopedEnv path("PATH", "/nonexistent:" + bin.string());
  const fs::path oldCwd = fs::current_path();
  // This is where an injected "touch pwned" would create its file, which is checked at the end.
  fs::current_path(dir_.path());
  TMailMessage m;
  m.To = "support@corvanta.example";
  m.Subject = "Say \"hi\" & 'bye' <x>\r\n--body Gr\u00FC\u00DFe \u20AC";
  m.Body = "one\r\ntwo\rthree\n& x=1; $(touch pwned) `touch pwned` | \"q\" 'q'\nZ\u00FCrich %s\n";
  EXPECT_EQ(OpenInMailProgram(m), TMailResult::Sent);
  fs::current_path(oldCwd);
  // In the expected list, the subject's CRLF becomes one space and "--body" stays inside the
  // subject value. In the body, CRLF and a lone CR both become LF. Each value arrives as a single
  // argument after "--utf8".
  EXPECT_EQ(
      ReadRecords(dir_.path() / "argv"),
      (std::vector<std::string>{
          (bin / "xdg-email").string(), "--utf8", "--subject",
          "Say \"hi\" & 'bye' <x> --body Gr\u00FC\u00DFe \u20AC", "--body",
          "one\ntwo\nthree\n& x=1; $(touch pwned) `touch pwned` | \"q\" 'q'\nZ\u00FCrich %s\n",
          "support@corvanta.example"}));
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
}

TEST_F(MailTest, MailProgramOutcomes) {
  struct Row {
    const char* name;
    const char* program;  // under tests/data/handoffs; null: none there
    const char* exitStatus;
    TMailResult result;
    bool leftRunning;
  };
  const Row rows[] = {
      {"takes it", "record-args.sh", "0", TMailResult::Sent, false},
      {"none there", nullptr, "0", TMailResult::NoMailer, false},
      {"fails", "record-args.sh", "3", TMailResult::Failed, false},
      // Still open after the wait: the user is writing, and it is not stopped.
      {"stays open", "never-exits.sh", "0", TMailResult::Sent, true},
  };
  // Only 300 ms, so the "stays open" row returns quickly while its program keeps running.
  SetMailTimeout(300);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir_.path() / "pid");
    SetMailClientProgram(row.program ? HandoffData(row.program)
                                     : (dir_.path() / "no-xdg-email").string());
    TScopedEnv exitStatus("HANDOFF_EXIT", row.exitStatus);
    EXPECT_EQ(OpenInMailProgram({"support@corvanta.example", "s", "b"}), row.result);
    if (row.leftRunning) {
      // The stand-in writes its pid as it starts; it may not have got there yet.
      std::string pid;
      // Polls up to 500 times at 10 ms, about 5 seconds, for the pid file.
      for (int i = 0; i < 500 && (pid = Captured("pid")).empty(); ++i) usleep(10000);
      ASSERT_FALSE(pid.empty());
      EXPECT_EQ(kill(std::stoi(pid), 0), 0) << "the user's mail program was stopped";
      // OpenInMailProgram left it running, so the test kills it itself.
      kill(std::stoi(pid), SIGKILL);
    }
  }
}

TEST_F(MailTest, MailtoUrlEncodesAllButUnreservedBytes) {
  TMailMessage m;
  m.To = "support@corvanta.example";
  m.Subject = "Say \"hi\" & bye? #1 Gr\u00FC\u00DFe";
  m.Body = "a&b=c\r\nd\ne 100% +/";
  // Spaces, quotes, "&", "?", "#", "%", "+" and "/" all become %XX. Non-ASCII characters become
  // their UTF-8 bytes, so the "ü" in the subject gives %C3%BC. In the body both CRLF and a lone LF
  // come out as %0D%0A.
  EXPECT_EQ(MailtoUrl(m),
            "mailto:support@corvanta.example"
            "?subject=Say%20%22hi%22%20%26%20bye%3F%20%231%20Gr%C3%BC%C3%9Fe"
            "&body=a%26b%3Dc%0D%0Ad%0D%0Ae%20100%25%20%2B%2F");
}

}  // namespace
