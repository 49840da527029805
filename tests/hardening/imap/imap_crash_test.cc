// Crash safety and faults of IMAP runs against a real Dovecot. tollbook-cli
// --delete --summary (with and without --cleanup) on a folder of the server is
// killed with SIGKILL at every kill point (save, ledger, merge, mark, cleanup,
// ledger-sync, sync, commit, flag, expunge, summary), recording into a ledger.
// After each kill every accounting message is still on the server, byte for
// byte, or all its lines are in fullacct.csv (and its scratch file unless
// cleaned up) and its file is in the ledger; no other message is touched; and
// a second run completes and takes the rest, leaving every file in the ledger
// once. Each kill works on a folder of
// its own, so the server never needs resetting. Besides: a server that
// accepts the connection and never answers, and a log-in that is refused.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hardening/crash_harness.h"
#include "mail/imap/dovecot_server.h"
#include "support/test_support.h"

namespace tollbook::testing {
namespace {

constexpr int kAccountingMessages = 30;

// Every n-th kill point is tried (TOLLBOOK_CRASH_STRIDE, default 1: all).
int Stride() {
  const char* value = std::getenv("TOLLBOOK_CRASH_STRIDE");
  const int stride = value != nullptr ? std::atoi(value) : 1;
  return stride > 0 ? stride : 1;
}

// The state of a server folder as the Maildir checks read it: each message
// file under cur/ by its base name with the flags ":2,S", whatever the server
// renamed it to. Returns the messages whose flags changed, which must be
// accounting messages flagged \Deleted by a run that was killed before the
// expunge.
std::vector<std::string> CopyNormalised(const std::string& folder, const std::string& copy) {
  std::vector<std::string> flagged;
  std::filesystem::create_directories(copy + "/cur");
  std::filesystem::create_directories(copy + "/new");
  for (const char* sub : {"cur", "new"}) {
    for (const auto& name : ListFolder(folder + "/" + sub)) {
      const std::string base = name.substr(0, name.find_first_of(":,"));
      const auto colon = name.find(':');
      const std::string flags = colon == std::string::npos ? "" : name.substr(colon);
      if (flags != ":2,S") flagged.push_back(base + flags);
      WriteFile(copy + "/cur/" + base + ":2,S", ReadFile(folder + "/" + sub + "/" + name));
    }
  }
  return flagged;
}

// The one Dovecot of these tests (user acct, password secret), started when
// first asked for; nullptr when dovecot is not installed.
DovecotServer* SharedServer() {
  static const std::unique_ptr<DovecotServer> server =
      DovecotServer::Available() ? std::make_unique<DovecotServer>() : nullptr;
  return server.get();
}

bool SkipWithoutDovecot() {
  if (SharedServer() != nullptr) return false;
  if (std::getenv("CI") != nullptr) ADD_FAILURE() << "dovecot is not installed";
  return true;
}

class ImapCrashSafety : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    server_ = SharedServer();
    if (server_ == nullptr) return;
    messages_ = new std::vector<CrashMessage>(CrashMessages(kAccountingMessages));
    template_ = new TempDir;
    WriteCrashMaildir(*template_ / "mail", *messages_);
    ::setenv("TOLLBOOK_IMAP_CA_FILE", server_->CaFile().c_str(), 1);
    // Dovecot always answers; a slow machine must not turn a late answer into
    // a failure (a server that hangs is caught by ctest's own timeout).
    ::setenv("TOLLBOOK_IMAP_TIMEOUT", "3600", 1);
  }
  static void TearDownTestSuite() {
    delete messages_;
    delete template_;
  }
  void SetUp() override {
    if (SkipWithoutDovecot()) GTEST_SKIP() << "dovecot is not installed";
  }

  static std::string Url() {
    return "imaps://acct:secret@127.0.0.1:" + std::to_string(server_->ImapsPort());
  }

  std::vector<std::string> Args(const std::string& folder, const std::string& out,
                                const std::string& ledger) const {
    std::vector<std::string> args{"--mailbox", Url(), "--folder", folder, "--output", out,
                                  "--delete",  "--summary", "--ledger", ledger};
    if (GetParam()) args.push_back("--cleanup");
    return args;
  }

  // The accounting messages that are gone and the untouched ones that stay,
  // checked on a normalised copy of the server folder.
  // expectAllGone: after a completed run only the untouched messages stay;
  // accounting messages that a run killed between its STORE and its EXPUNGE
  // left flagged \Deleted carry its keyword, so the next run takes them and
  // expunges them too.
  void Check(const std::string& serverFolder, const std::vector<std::string>& outputs,
             const std::string& ledger, const std::string& where, bool expectAllGone) {
    TempDir copy;
    const auto flagged = CopyNormalised(serverFolder, copy / "mail");
    EXPECT_EQ(CheckNothingLost(*messages_, copy / "mail", outputs, GetParam(), ledger), "") << where;
    if (expectAllGone) {
      EXPECT_EQ(CheckStoredOnce(*messages_, ledger), "") << where;
    }
    for (const auto& name : flagged) {
      const std::string base = name.substr(0, name.find(':'));
      bool accounting = false;
      for (const auto& m : *messages_) accounting |= m.name == base && m.accounting;
      // Dovecot keeps \Deleted as "T" and the run's keyword as the folder's
      // first keyword letter, "a".
      EXPECT_TRUE(accounting && !expectAllGone && name.ends_with(":2,STa"))
          << name << " has new flags, " << where;
    }
    if (expectAllGone) {
      std::vector<std::string> untouched;
      for (const auto& m : *messages_) {
        if (!m.accounting) untouched.push_back(m.name);
      }
      EXPECT_EQ(RemainingMessages(copy / "mail"), untouched) << where;
    }
  }

  // One killed run on a folder of its own, the check, the second run and the
  // check again. Returns whether the run was killed (false: the point lies
  // past the end of the run).
  bool KillAndRecover(const std::string& killAt) {
    const std::string folder = "k" + std::to_string(++folders_);
    const std::string serverFolder = server_->MaildirOf("acct") + "/." + folder;
    TempDir dir;
    const std::string tree = dir / "tree";
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(tree + "/" + sub);
    std::filesystem::copy(*template_ / "mail", tree + "/." + folder,
                          std::filesystem::copy_options::recursive);
    server_->Fill("acct", tree);
    const std::string out = dir / "out", again = dir / "again", ledger = dir / "ledger.sqlite";
    std::filesystem::create_directory(out);
    std::filesystem::create_directory(again);

    const ProcessResult killed = RunProgram(TOLLBOOK_CLI_FAULTS_PATH, Args(folder, out, ledger), killAt);
    if (!killed.killed) {
      EXPECT_EQ(killed.exitCode, 0) << killAt << ": " << killed.output;
    }
    Check(serverFolder, {out}, ledger, "killed at " + killAt, false);

    const ProcessResult second = RunProgram(TOLLBOOK_CLI_PATH, Args(folder, again, ledger));
    EXPECT_EQ(second.exitCode, 0) << "second run after the kill at " << killAt << ": "
                                  << second.output;
    Check(serverFolder, {out, again}, ledger, "second run after the kill at " + killAt, true);
    return killed.killed;
  }

  static DovecotServer* server_;
  static std::vector<CrashMessage>* messages_;
  static TempDir* template_;
  static int folders_;
};

DovecotServer* ImapCrashSafety::server_ = nullptr;
std::vector<CrashMessage>* ImapCrashSafety::messages_ = nullptr;
TempDir* ImapCrashSafety::template_ = nullptr;
int ImapCrashSafety::folders_ = 0;

TEST_P(ImapCrashSafety, KilledAtEveryPoint) {
  const bool cleanup = GetParam();
  const int n = kAccountingMessages;
  // Points hit once per message, then those of the one deletion batch: the
  // last sync and commit, the flag and expunge commands, the summary.
  const std::vector<std::pair<std::string, int>> points = {
      {"save", n}, {"ledger", n}, {"merge", n},   {"mark", n},    {"cleanup", cleanup ? n : 0},
      {"ledger-sync", 1}, {"sync", 1}, {"flag", 1},    {"expunge", 1}, {"commit", 1},
      {"summary", 1}};
  int kills = 0;
  for (const auto& [point, count] : points) {
    for (int i = 1; i <= count; i += (count > 1 ? Stride() : 1)) {
      const std::string killAt = point + ":" + std::to_string(i);
      const bool wasKilled = KillAndRecover(killAt);
      EXPECT_TRUE(wasKilled) << killAt << " was never reached";
      kills += wasKilled ? 1 : 0;
      if (HasFailure()) return;
    }
    // One past the last hit: the run must go through.
    if (count > 0 && Stride() == 1) {
      EXPECT_FALSE(KillAndRecover(point + ":" + std::to_string(count + 1)))
          << point << " is hit more often than expected";
      if (HasFailure()) return;
    }
  }
  std::printf("imap kill points (cleanup %d): %d\n", cleanup, kills);
  RecordProperty("kill_points", kills);
}

INSTANTIATE_TEST_SUITE_P(Cleanup, ImapCrashSafety, ::testing::Bool(), [](const auto& info) {
  return info.param ? "WithCleanup" : "KeepingScratchFiles";
});

// A listener on 127.0.0.1 that accepts connections and never says a word.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The kernel completes the handshake from the listen queue; nothing is ever
// read or written, so the client waits for a greeting (plain) or a TLS
// handshake (imaps) that never comes, until its own timeout says so.
TEST(ImapFaults, StalledServerTimesOut) {
  const SilentServer silent;
  for (const std::string scheme : {"imap", "imaps"}) {
    SCOPED_TRACE(scheme);
    TempDir out;
    ::setenv("TOLLBOOK_IMAP_TIMEOUT", "2", 1);
    const ProcessResult result = RunProgram(
        TOLLBOOK_CLI_PATH,
        {"--mailbox", scheme + "://acct:secret@127.0.0.1:" + std::to_string(silent.Port()),
         "--output", out.Path()});
    ::unsetenv("TOLLBOOK_IMAP_TIMEOUT");
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_NE(result.output.find("cannot log in to " + scheme + "://acct@127.0.0.1:"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("did not answer within 2 s"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("secret"), std::string::npos) << result.output;
    EXPECT_EQ(ListFolder(out.Path()), std::vector<std::string>{});
  }
}

TEST(ImapFaults, UnknownUserIsRefusedWithExitThree) {
  if (SkipWithoutDovecot()) GTEST_SKIP() << "dovecot is not installed";
  const DovecotServer& server = *SharedServer();
  TempDir out;
  ::setenv("TOLLBOOK_IMAP_CA_FILE", server.CaFile().c_str(), 1);
  const ProcessResult result = RunProgram(
      TOLLBOOK_CLI_PATH,
      {"--mailbox", "imaps://nobody:secret@127.0.0.1:" + std::to_string(server.ImapsPort()),
       "--output", out.Path(), "--delete"});
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_NE(result.output.find("log-in refused"), std::string::npos) << result.output;
  EXPECT_EQ(ListFolder(out.Path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tollbook::testing
