#include "mail/imap/url.h"

#include <gtest/gtest.h>

#include "mail/mail_source.h"
#include "mail/imap/netrc.h"
#include "support/test_support.h"

namespace tollbook::mail {
namespace {

TEST(ImapUrlTest, LocationsAreParsed) {
  struct Case {
    std::string url;
    std::string shown;  // empty: must be refused
    std::string user, password;
  } cases[] = {
      {"imap://mail.example.com", "imap://mail.example.com:143", "", ""},
      {"imaps://ann@mail.example.com", "imaps://ann@mail.example.com:993", "ann", ""},
      {"imap://ann:s3cr%40t@mail.example.com:1143/", "imap://ann@mail.example.com:1143", "ann", "s3cr@t"},
      {"imap://ann%40corp:pw@mail.example.com?tls=required", "imap://ann%40corp@mail.example.com:143",
       "ann@corp", "pw"},
      {"imap://ann:pw@mail.example.com?tls=none", "imap://ann@mail.example.com:143?tls=none", "ann", "pw"},
      {"imaps://ann@example.com;AUTH=XOAUTH2@outlook.office365.com",
       "imaps://ann%40example.com;AUTH=XOAUTH2@outlook.office365.com:993", "ann@example.com", ""},
      {"imap://ann;auth=OAuthBearer@host", "imap://ann;AUTH=OAUTHBEARER@host:143", "ann", ""},
      {"imaps://ann;AUTH=*:pw@host", "imaps://ann@host:993", "ann", "pw"},
      {"imaps://ann;AUTH=GSSAPI@host", "", "", ""},
      {"imap://host?tls=optional", "", "", ""},
      {"imaps://host?tls=none", "", "", ""},
      {"imaps://u:p:q@[::1]:9993", "imaps://u@[::1]:9993", "u", "p:q"},
      {"imap://u:p@a@host", "imap://u@host:143", "u", "p@a"},
      {"IMAPS://Ann@Mail.Example.com", "imaps://Ann@Mail.Example.com:993", "Ann", ""},
      {"Imap://mail.example.com:1143", "imap://mail.example.com:1143", "", ""},
      {"imap://", "", "", ""},
      {"imap://host:0", "", "", ""},
      {"imap://host:70000", "", "", ""},
      {"imap://host:12x", "", "", ""},
      {"imap://host/INBOX", "", "", ""},
      {"imap://host?tls=maybe", "", "", ""},
      {"imap://u:%zz@host", "", "", ""},
      {"pop3://host", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.shown.empty()) {
      EXPECT_THROW(ParseImapUrl(c.url), SettingError);
      continue;
    }
    const ImapUrl url = ParseImapUrl(c.url);
    EXPECT_EQ(url.Shown(), c.shown);
    EXPECT_EQ(url.user, c.user);
    EXPECT_EQ(url.password, c.password);
  }
}

TEST(ImapUrlTest, ErrorsNeverShowThePassword) {
  try {
    ParseImapUrl("imap://ann:hunter2@host?x=1");
    FAIL();
  } catch (const LoginError& e) {
    EXPECT_EQ(std::string(e.what()),
              "unknown option \"x=1\" in the IMAP location imap://ann@host:143 (known: tls=required, tls=none)");
  }
}

TEST(NetrcTest, EntriesAreFound) {
  testing::TempDir dir;
  const std::string path = dir / "netrc";
  testing::WriteFile(path,
                     "# accounts\n"
                     "machine mail.example.com login ann password \"pa ss\"\n"
                     "machine mail.example.com\n  login bob\n  password bobpw\n"
                     "macdef init\ncd /tmp\nquit\n\n"
                     "machine other.example.com login carl password c1 account x\n"
                     "default login anonymous password guest\n");
  struct Case {
    std::string host, user;
    std::string login, password;  // login "-": nothing found
  } cases[] = {
      {"mail.example.com", "", "ann", "pa ss"},
      {"mail.example.com", "bob", "bob", "bobpw"},
      {"other.example.com", "", "carl", "c1"},
      {"unknown.example.com", "", "anonymous", "guest"},
      {"mail.example.com", "zed", "-", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.user);
    const auto entry = LookupNetrc(path, c.host, c.user);
    if (c.login == "-") {
      EXPECT_FALSE(entry.has_value());
      continue;
    }
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->login, c.login);
    EXPECT_EQ(entry->password, c.password);
  }
  EXPECT_FALSE(LookupNetrc(dir / "missing", "mail.example.com", "").has_value());
}

TEST(NetrcTest, MalformedFilesNameTheLine) {
  testing::TempDir dir;
  const std::string path = dir / "netrc";
  testing::WriteFile(path, "machine a login x password secretpw\nmachine b passwd y\n");
  try {
    LookupNetrc(path, "b", "");
    FAIL();
  } catch (const LoginError& e) {
    EXPECT_EQ(std::string(e.what()), path + ", line 2: unknown keyword \"passwd\"");
  }
}

}  // namespace
}  // namespace tollbook::mail
