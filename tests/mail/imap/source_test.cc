// The IMAP source against a real Dovecot started for this program.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "accounting/merge.h"
#include "mail/imap/dovecot_server.h"
#include "mail/imap/test_mailbox.h"
#include "mail/session_factory.h"
#include "run/processing_run.h"
#include "support/memory_source.h"
#include "support/test_support.h"

namespace tollbook {
namespace {

using testing::DovecotServer;
using testing::ListFolder;
using testing::ReadFile;
using testing::TempDir;
using testing::TestMessage;

// One server for the whole program, filled once.
DovecotServer* server = nullptr;
TempDir* source = nullptr;  // the Maildir tree the server was filled from

class DovecotEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!DovecotServer::Available()) return;
    source = new TempDir;
    const std::string root = source->Path();
    for (const auto& message : testing::GoldenMessages()) {
      testing::WriteMaildirMessage(root, ".Accounting", message.name, "", message.raw);
    }
    const std::string acct = testing::SmtpLine("I", "03/07/2003", "fay", 9) + "\r\n";
    testing::WriteMaildirMessage(
        root, "", "i1", "",
        "Message-ID: <i1@gw.example>\r\n" +
            testing::MixedMessage("inbox", {testing::Base64Part("acct", acct)}));
    testing::WriteMaildirMessage(root, "", "i2", "S", "Subject: seen before\r\n\r\ntext\r\n");
    for (const char* folder : {".Zeta", ".alpha", ".Sub.Inner", ".Empty"}) {
      testing::WriteMaildirMessage(root, folder, "x", "", "Subject: x\r\n\r\nx\r\n");
    }
    std::filesystem::remove_all(root + "/.Empty/cur/x:2,");
    // Deletion: d3 was flagged \Deleted by someone else beforehand; d6 by a
    // deleting run that was stopped before its expunge (it carries the run's
    // keyword, Dovecot's keyword "a" of the folder).
    const std::vector<std::pair<std::string, std::string>> deletion = {
        {"d1", testing::MixedMessage("d1", {testing::Base64Part("acct", acct)})},
        {"d2", "Subject: no attachment\r\n\r\ntext\r\n"},
        {"d3", testing::MixedMessage("d3", {testing::Base64Part("acct", acct)})},
        {"d4",
         testing::MixedMessage("d4", {testing::TextPart("t"), testing::Base64Part("acct", acct)})},
        {"d5", testing::MixedMessage("d5", {testing::Base64Part("notes", acct)})},
        {"d6", testing::MixedMessage("d6", {testing::Base64Part("acct", acct)})}};
    for (const auto& [name, raw] : deletion) {
      testing::WriteMaildirMessage(root, ".Deletion", name,
                                   name == "d3"   ? "T"
                                   : name == "d6" ? "Ta"
                                                  : "",
                                   raw);
    }
    testing::WriteFile(root + "/.Deletion/dovecot-keywords", "0 $TollbookHandled\n");
    server = new DovecotServer({"acct:secret", "other:pw0rd-other"});
    server->Fill("acct", root);
    ::setenv("TOLLBOOK_IMAP_CA_FILE", server->CaFile().c_str(), 1);
    ::setenv("TOLLBOOK_IMAP_TIMEOUT", "600", 1);
  }
  void TearDown() override {
    delete server;
    delete source;
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new DovecotEnvironment);

#define REQUIRE_DOVECOT()                                                          \
  do {                                                                             \
    if (server == nullptr) {                                                       \
      if (std::getenv("CI") != nullptr) FAIL() << "dovecot is not installed (CI)"; \
      GTEST_SKIP() << "dovecot is not installed";                                  \
    }                                                                              \
  } while (false)

std::string Url(const std::string& scheme, int port, const std::string& user = "acct:secret") {
  return scheme + "://" + user + "@127.0.0.1:" + std::to_string(port);
}

std::unique_ptr<mail::Account> LogIn(const std::string& url) {
  return mail::CreateSession(url)->Login("", "");
}

struct RunResult {
  RunOutcome outcome;
  RunCounts counts;
  std::vector<std::string> failures;
  std::string full, summary;
  std::vector<std::string> files;    // names in the output folder
  std::vector<std::string> scratch;  // contents of the scratch files, in name order
};

RunResult RunOn(mail::Account& account, int folderIndex, bool deleteMessages,
                testing::RecordingFrontEnd* frontEnd = nullptr) {
  TempDir out;
  testing::RecordingFrontEnd ownFrontEnd;
  testing::RecordingFrontEnd& fe = frontEnd != nullptr ? *frontEnd : ownFrontEnd;
  fe.settings.outputFolder = out.Path();
  fe.settings.fullAccountingPath = out / "fullacct.csv";
  fe.settings.summaryPath = out / "summary.csv";
  fe.settings.folderIndex = folderIndex;
  fe.settings.deleteMessages = deleteMessages;
  fe.settings.generateSummary = true;
  RunState state{1000};
  RunResult result;
  result.outcome = RunProcessing(state, account, fe, &result.counts);
  result.failures = fe.failures;
  result.full = ReadFile(out / "fullacct.csv");
  if (testing::FileExists(out / "summary.csv")) result.summary = ReadFile(out / "summary.csv");
  result.files = ListFolder(out.Path());
  for (const auto& name : result.files) {
    if (name.starts_with("acct ")) result.scratch.push_back(ReadFile(out / name));
  }
  return result;
}

int FolderPosition(mail::Account& account, const std::string& name) {
  auto folders = account.AllFolders();
  for (int i = 1; i <= folders->Count(); ++i) {
    if (folders->Item(i)->Name() == name) return i;
  }
  ADD_FAILURE() << "no folder " << name;
  return -1;
}

TEST(ImapSourceTest, AccountIsConnectedAndOwnedByTheLogInUser) {
  REQUIRE_DOVECOT();
  auto account = LogIn(Url("imaps", server->ImapsPort()));
  EXPECT_FALSE(account->Remote());
  EXPECT_EQ(account->Owner(), "acct");
  EXPECT_EQ(account->Mailbox()->Name(), "INBOX");
  EXPECT_TRUE(account->Connected());
  EXPECT_EQ(account->Location(), "imaps://acct@127.0.0.1:" + std::to_string(server->ImapsPort()));
}

// A message's identity: the folder, its UIDVALIDITY and the UID, with the
// Message-ID and Date fields fetched in the walk's batch.
TEST(ImapSourceTest, MessagesKnowTheirIdentity) {
  REQUIRE_DOVECOT();
  auto account = LogIn(Url("imaps", server->ImapsPort()));
  auto messages = account->Mailbox()->Messages(false);
  auto first = messages->Next();
  ASSERT_NE(first, nullptr);
  const auto identity = first->Identity();
  EXPECT_TRUE(std::regex_match(identity.store, std::regex("imap INBOX [1-9][0-9]* 1")))
      << identity.store;
  EXPECT_EQ(identity.messageId, "<i1@gw.example>");
  EXPECT_EQ(identity.date, "Mon, 3 Mar 2003 10:00:00 +0000");
}

TEST(ImapSourceTest, FoldersListInboxFirstThenByName) {
  REQUIRE_DOVECOT();
  auto account = LogIn(Url("imaps", server->ImapsPort()));
  auto folders = account->AllFolders();
  std::vector<std::string> names;
  for (int i = 1; i <= folders->Count(); ++i) names.push_back(folders->Item(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"INBOX", "Accounting", "Deletion", "Empty",
                                             "Sub.Inner", "Zeta", "alpha"}));
  EXPECT_THROW(folders->Item(0), mail::MailError);
  EXPECT_THROW(folders->Item(folders->Count() + 1), mail::MailError);
}

// The same messages through the in-memory store give the same files, byte for byte.
TEST(ImapSourceTest, RunGivesTheSameFilesAsTheSameMessagesInMemory) {
  REQUIRE_DOVECOT();
  auto store = std::make_shared<mail::MemoryStore>();
  store->folders.push_back({"INBOX", {}});
  for (const auto& message : testing::GoldenMessages()) {
    store->AddMessage("Accounting", message.name, message.attachments);
  }
  auto memoryAccount = mail::CreateMemorySession(store)->Login("", "");
  const RunResult expected = RunOn(*memoryAccount, 2, false);
  ASSERT_EQ(expected.counts.accountingFiles, 8);

  for (const std::string scheme : {"imaps", "imap"}) {
    SCOPED_TRACE(scheme);
    auto account = LogIn(Url(scheme, scheme == "imaps" ? server->ImapsPort() : server->ImapPort()));
    const RunResult actual = RunOn(*account, FolderPosition(*account, "Accounting"), false);
    EXPECT_EQ(actual.outcome, RunOutcome::kCompleted) << ::testing::PrintToString(actual.failures);
    EXPECT_EQ(actual.counts.messages, 13);
    EXPECT_EQ(actual.counts.accountingFiles, 8);
    EXPECT_EQ(actual.full, expected.full);
    EXPECT_EQ(actual.summary, expected.summary);
    EXPECT_EQ(actual.files, expected.files);
    EXPECT_EQ(actual.scratch, expected.scratch);
  }
}

TEST(ImapSourceTest, RunGivesTheSameFilesAsTheSameMaildir) {
  REQUIRE_DOVECOT();
  auto maildirAccount = mail::CreateSession("maildir:" + source->Path())->Login("", "");
  auto account = LogIn(Url("imaps", server->ImapsPort()));
  const RunResult expected =
      RunOn(*maildirAccount, FolderPosition(*maildirAccount, "Accounting"), false);
  const RunResult actual = RunOn(*account, FolderPosition(*account, "Accounting"), false);
  EXPECT_EQ(actual.outcome, RunOutcome::kCompleted) << ::testing::PrintToString(actual.failures);
  EXPECT_EQ(actual.counts.accountingFiles, expected.counts.accountingFiles);
  EXPECT_EQ(actual.full, expected.full);
  EXPECT_EQ(actual.summary, expected.summary);
  EXPECT_EQ(actual.scratch, expected.scratch);
}

// Reading never sets \Seen: the message files on the server keep their names.
TEST(ImapSourceTest, RunWithoutDeletionChangesNothingOnTheServer) {
  REQUIRE_DOVECOT();
  const std::string inbox = server->MaildirOf("acct") + "/cur";
  const std::string accounting = server->MaildirOf("acct") + "/.Accounting/cur";
  auto account = LogIn(Url("imaps", server->ImapsPort()));
  const auto inboxBefore = ListFolder(inbox);
  const auto accountingBefore = ListFolder(accounting);
  EXPECT_EQ(RunOn(*account, -1, false).counts.accountingFiles, 1);
  EXPECT_EQ(RunOn(*account, FolderPosition(*account, "Accounting"), false).counts.accountingFiles,
            8);
  EXPECT_EQ(ListFolder(inbox), inboxBefore);
  EXPECT_EQ(ListFolder(accounting), accountingBefore);
}

TEST(ImapSourceTest, EmptyFolderGivesAnEmptyRun) {
  REQUIRE_DOVECOT();
  auto account = LogIn(Url("imaps", server->ImapsPort()));
  const RunResult result = RunOn(*account, FolderPosition(*account, "Empty"), true);
  EXPECT_EQ(result.outcome, RunOutcome::kCompleted) << ::testing::PrintToString(result.failures);
  EXPECT_EQ(result.counts.messages, 0);
  EXPECT_EQ(result.full, "");
}

// Exactly the handled messages go; d3, flagged \Deleted by someone else, stays
// with its flag even though it carried an accounting file, while d6, left
// flagged by a stopped run, goes with the others.
TEST(ImapSourceTest, DeletionExpungesExactlyTheHandledMessages) {
  REQUIRE_DOVECOT();
  const std::string folder = server->MaildirOf("acct") + "/.Deletion/cur";
  auto account = LogIn(Url("imaps", server->ImapsPort()));
  const RunResult result = RunOn(*account, FolderPosition(*account, "Deletion"), true);
  EXPECT_EQ(result.outcome, RunOutcome::kCompleted) << ::testing::PrintToString(result.failures);
  EXPECT_EQ(result.counts.accountingFiles, 4);
  std::vector<std::string> left;
  for (const auto& name : ListFolder(folder))
    left.push_back(name.substr(0, 2) + name.substr(name.find(":2,")));
  EXPECT_EQ(left, (std::vector<std::string>{"d2:2,", "d3:2,T", "d5:2,"}));
}

TEST(ImapSourceTest, PasswordComesFromNetrcWhenTheLocationHasNone) {
  REQUIRE_DOVECOT();
  TempDir home;
  testing::WriteFile(home / "netrc", "machine 127.0.0.1\n  login other\n  password pw0rd-other\n");
  ::setenv("NETRC", (home / "netrc").c_str(), 1);
  auto account = LogIn("imaps://127.0.0.1:" + std::to_string(server->ImapsPort()));
  ::unsetenv("NETRC");
  EXPECT_EQ(account->Owner(), "other");
  EXPECT_EQ(account->AllFolders()->Count(), 1);
}

// The password command runs again for every log-in (the window's
// reconnection is one), so a helper that refreshes a bearer token hands out
// a fresh one each time.
TEST(ImapSourceTest, ThePasswordCommandRunsForEveryLogIn) {
  REQUIRE_DOVECOT();
  TempDir dir;
  mail::SessionOptions options;
  options.passwordCommand = "echo run >> " + (dir / "runs") + "; echo secret";
  auto session = mail::CreateSession(Url("imap", server->ImapPort(), "acct"), options);
  auto first = session->Login("", "");
  auto second = session->Login("", "");
  EXPECT_TRUE(first->Connected());
  EXPECT_TRUE(second->Connected());
  EXPECT_EQ(ReadFile(dir / "runs"), "run\nrun\n");
}

TEST(ImapSourceTest, StartTlsRequiredIsHonoured) {
  REQUIRE_DOVECOT();
  auto account = LogIn(Url("imap", server->ImapPort()) + "?tls=required");
  EXPECT_EQ(account->Owner(), "acct");
}

// Every refused log-in names its cause and never shows the password.
TEST(ImapSourceTest, FailedLogInsNameTheCause) {
  REQUIRE_DOVECOT();
  // A port that accepts connections but never answers.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const int silentPort = ntohs(address.sin_port);
  // A closed port: bind, then close.
  const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in closedAddress{};
  closedAddress.sin_family = AF_INET;
  closedAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(closed, reinterpret_cast<sockaddr*>(&closedAddress), sizeof closedAddress);
  length = sizeof closedAddress;
  ::getsockname(closed, reinterpret_cast<sockaddr*>(&closedAddress), &length);
  const int closedPort = ntohs(closedAddress.sin_port);
  ::close(closed);

  struct Case {
    std::string url;
    std::string expected;  // part of the message
    const char* timeout = "600";
  } cases[] = {
      {Url("imaps", closedPort),
       "cannot log in to imaps://acct@127.0.0.1:" + std::to_string(closedPort) +
           ": cannot connect: connection refused"},
      {Url("imaps", silentPort), "did not answer within 2 s", "2"},
      {"imaps://acct:secret@no-such-host.invalid:993",
       "cannot log in to imaps://acct@no-such-host.invalid:993"},
      {"imaps://acct:secret@localhost:" + std::to_string(server->ImapsPort()),
       ""},  // localhost is named in the certificate too: no failure
      {"imaps://nobody@127.0.0.1:1", "no password for imaps://nobody@127.0.0.1:1"},
  };
  ::setenv("NETRC", "/nonexistent/netrc", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ::setenv("TOLLBOOK_IMAP_TIMEOUT", c.timeout, 1);
    try {
      LogIn(c.url);
      EXPECT_EQ(c.expected, "") << "logged in";
    } catch (const mail::LoginError& e) {
      const std::string message = e.what();
      EXPECT_NE(c.expected, "") << message;
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
  ::setenv("TOLLBOOK_IMAP_TIMEOUT", "600", 1);
  ::unsetenv("NETRC");
  ::close(silent);
}

TEST(ImapSourceTest, UntrustedCertificateIsRefused) {
  REQUIRE_DOVECOT();
  ::setenv("TOLLBOOK_IMAP_CA_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
  try {
    LogIn(Url("imaps", server->ImapsPort()));
    ADD_FAILURE() << "logged in with an untrusted certificate";
  } catch (const mail::LoginError& e) {
    EXPECT_NE(std::string(e.what()).find("certificate is not trusted"), std::string::npos)
        << e.what();
  }
  try {
    LogIn(Url("imap", server->ImapPort()));
    ADD_FAILURE() << "logged in after STARTTLS with an untrusted certificate";
  } catch (const mail::LoginError& e) {
    EXPECT_NE(std::string(e.what()).find("certificate is not trusted"), std::string::npos)
        << e.what();
  }
  ::setenv("TOLLBOOK_IMAP_CA_FILE", server->CaFile().c_str(), 1);
}

// Stops its own server after the first accounting file: the run fails with a
// clear message, keeps the merged lines and deletes nothing.
TEST(ImapSourceTest, ServerStoppedMidRunFailsTheRunCleanly) {
  REQUIRE_DOVECOT();
  TempDir tree;
  const std::string acct = testing::SmtpLine("I", "03/08/2003", "gus", 7) + "\r\n";
  for (int i = 1; i <= 5; ++i) {
    testing::WriteMaildirMessage(tree.Path(), "", "s" + std::to_string(i), "",
                                 testing::MixedMessage("s", {testing::Base64Part("acct", acct)}));
  }
  DovecotServer own;
  own.Fill("acct", tree.Path());
  ::setenv("TOLLBOOK_IMAP_CA_FILE", own.CaFile().c_str(), 1);
  auto account = LogIn(Url("imaps", own.ImapsPort()));
  ::setenv("TOLLBOOK_IMAP_CA_FILE", server->CaFile().c_str(), 1);

  class StoppingFrontEnd : public testing::RecordingFrontEnd {
   public:
    explicit StoppingFrontEnd(DovecotServer& s) : server_(s) {}
    void SetCurrentCaption(std::string_view caption) override {
      RecordingFrontEnd::SetCurrentCaption(caption);
      if (caption == "1") server_.Stop();
    }

   private:
    DovecotServer& server_;
  } frontEnd(own);
  const RunResult result = RunOn(*account, -1, true, &frontEnd);
  EXPECT_EQ(result.outcome, RunOutcome::kFailed);
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_NE(
      result.failures[0].find("INBOX on imaps://acct@127.0.0.1:" + std::to_string(own.ImapsPort())),
      std::string::npos)
      << result.failures[0];
  // Attachments fetched ahead may still be merged; each merged file is whole.
  std::string merged = std::string(kSmtpHeader) + "\r\n";
  for (int i = 0; i < result.counts.accountingFiles; ++i) merged += acct;
  EXPECT_GE(result.counts.accountingFiles, 1);
  EXPECT_EQ(result.full, merged);
  EXPECT_EQ(ListFolder(own.MaildirOf("acct") + "/cur").size(), 5u);
  EXPECT_FALSE(account->Connected());  // what lets the window open it again
}

// Runs last: a refused password slows later log-ins from the same address.
TEST(ImapSourceTest, WrongPasswordIsRefused) {
  REQUIRE_DOVECOT();
  try {
    LogIn(Url("imaps", server->ImapsPort(), "acct:wrong-password"));
    ADD_FAILURE() << "logged in with a wrong password";
  } catch (const mail::LoginError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("imaps://acct@127.0.0.1:" + std::to_string(server->ImapsPort()) +
                           ": log-in refused"),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("wrong-password"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace tollbook
