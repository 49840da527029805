// Which part is a message's first attachment, and the bytes it saves to, on
// both sources: each message below is written the way a real mail program
// writes it, stored in a real Maildir (with LF line ends as delivery agents
// store mail, or with CR LF) and served by the test Dovecot from the same
// files. Both sources must pick the same first attachment and save the same
// bytes, or refuse it alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mail/imap/dovecot_server.h"
#include "mail/imap/test_mailbox.h"
#include "mail/session_factory.h"
#include "support/test_support.h"

namespace tollbook {
namespace {

using testing::DovecotServer;
using testing::ReadFile;
using testing::TempDir;

struct Shape {
  std::string name;                // Maildir base name, in walk order
  std::string raw;                 // the message file
  std::vector<std::string> names;  // display names of all its attachments (Maildir)
  std::string saved;               // the first attachment's bytes
  std::string refusal;             // not empty: saving fails on both sources with this text
};

std::string Crlf(const std::string& lf) {
  std::string out;
  for (const char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// An accounting file of `lines` records (not a multiple of 3: each longer
// user name adds `lines` bytes) whose length is 3k + mod bytes.
std::string AccountingFile(int lines, std::size_t mod) {
  for (std::string user = "ann";; user += 'x') {
    std::string file;
    for (int i = 0; i < lines; ++i) file += testing::SmtpLine(i % 2 ? "O" : "I", "03/07/2003", user, 100 + i) + "\r\n";
    if (file.size() % 3 == mod) return file;
  }
}

// uuencode as Eudora writes it: 45 bytes a line, a backquote for 0.
std::string Uuencode(const std::string& data, const std::string& eol) {
  const auto letter = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
  std::string out = "begin 600 acct" + eol;
  for (std::size_t at = 0; at < data.size(); at += 45) {
    const std::size_t n = std::min<std::size_t>(45, data.size() - at);
    out += letter(static_cast<unsigned>(n));
    for (std::size_t i = 0; i < n; i += 3) {
      unsigned group = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        group = group << 8 | (i + k < n ? static_cast<unsigned char>(data[at + i + k]) : 0u);
      }
      for (int shift = 18; shift >= 0; shift -= 6) out += letter((group >> shift) & 63);
    }
    out += eol;
  }
  return out + "`" + eol + "end" + eol;
}


// A Thunderbird-like multipart/mixed message: its text body, then parts
// (each its header lines and body, LF ends).
std::string Mixed(const std::string& mailer, const std::vector<std::string>& parts,
                  const std::string& type = "multipart/mixed",
                  const std::string& boundary = "------------090302000905040703040508") {
  std::string raw =
      "Return-Path: <gateway@gw.example.com>\n"
      "Received: from gw.example.com (gw.example.com [192.0.2.7])\n"
      "\tby mx.example.com (Postfix) with ESMTP id 4F2A81C0; Mon,  3 Mar 2003 10:00:02 +0000\n"
      "Message-ID: <3E6328A2.7080603@gw.example.com>\n"
      "Date: Mon, 03 Mar 2003 10:00:00 +0000\n"
      "From: Gateway <gateway@gw.example.com>\n" +
      mailer +
      "\nMIME-Version: 1.0\n"
      "To: accounting@example.com\n"
      "Subject: Accounting\n"
      "Content-Type: " + type + ";\n boundary=\"" + boundary + "\"\n\n"
      "This is a multi-part message in MIME format.\n";
  for (const auto& part : parts) raw += "--" + boundary + "\n" + part;
  return raw + "--" + boundary + "--\n";
}

std::string Part(const std::vector<std::string>& headers, const std::string& body) {
  std::string part;
  for (const auto& header : headers) part += header + "\n";
  return part + "\n" + body + (body.empty() || body.back() == '\n' ? "" : "\n");
}

std::string Lf(const std::string& crlf) {
  std::string out;
  for (std::size_t i = 0; i < crlf.size(); ++i) {
    if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') continue;
    out += crlf[i];
  }
  return out;
}

// The file as a text part saves it: its last line break is the boundary's.
std::string TextSaved(const std::string& file) { return file.substr(0, file.size() - 2); }

std::string Name(int n) { return (n < 10 ? "s0" : "s") + std::to_string(n); }

std::vector<Shape> Shapes() {
  const std::string acct = AccountingFile(4, 0);
  const std::string b64 = Lf(testing::Base64(acct));
  const std::string body = Part({"Content-Type: text/plain; charset=us-ascii", "Content-Disposition: inline"},
                                "Accounting file of gateway GW1.\n");
  const std::string fileB64 = Part({"Content-Type: application/octet-stream", "Content-Disposition: attachment; filename=\"acct\"",
                                    "Content-Transfer-Encoding: base64"},
                                   b64);
  std::vector<Shape> shapes;
  // mutt: an inline body, then the file.
  shapes.push_back({"s01", Mixed("User-Agent: Mutt/1.5.21 (2010-09-15)", {body, fileB64}), {"acct"}, acct, ""});
  // Lotus Notes / Outlook: a text file named by its Content-Type only.
  shapes.push_back({"s02",
                    Crlf(Mixed("X-Mailer: Lotus Notes Release 6.5 September 26, 2003",
                               {Part({"Content-Type: text/plain; charset=US-ASCII"}, "See attached.\n"),
                                Part({"Content-Type: text/plain; name=\"acct\"", "Content-Transfer-Encoding: 7bit"},
                                     Lf(acct))})),
                    {"acct"},
                    TextSaved(acct),
                    ""});
  // Outlook: an HTML body with its picture in a multipart/related, then the file.
  const std::string related =
      "Content-Type: multipart/related; boundary=\"rel\"; type=\"multipart/alternative\"\n\n"
      "--rel\nContent-Type: multipart/alternative; boundary=\"alt\"\n\n"
      "--alt\nContent-Type: text/plain; charset=\"us-ascii\"\nContent-Transfer-Encoding: 7bit\n\nAccounting.\n"
      "--alt\nContent-Type: text/html; charset=\"us-ascii\"\nContent-Transfer-Encoding: quoted-printable\n\n"
      "<html><body><img src=3D\"cid:image001.png@01D3A1B2.C3D4E5F0\"></body></html>\n--alt--\n"
      "--rel\nContent-Type: image/png; name=\"image001.png\"\nContent-Transfer-Encoding: base64\n"
      "Content-ID: <image001.png@01D3A1B2.C3D4E5F0>\nContent-Disposition: inline; filename=\"image001.png\"\n\n"
      "iVBORw0KGgo=\n--rel--\n";
  shapes.push_back({"s03", Mixed("X-Mailer: Microsoft Outlook 16.0", {related, fileB64}), {"acct"}, acct, ""});
  // Thunderbird S/MIME: the signed content (an inline body and the file),
  // then the signature.
  const std::string signedContent =
      "Content-Type: multipart/mixed; boundary=\"inner\"\n\n"
      "--inner\n" + body + "--inner\n" +
      Part({"Content-Type: text/plain; charset=UTF-8; name=\"acct\"", "Content-Transfer-Encoding: quoted-printable",
            "Content-Disposition: attachment; filename=\"acct\""},
           Lf(acct)) +
      "--inner--\n";
  const std::string signature = Part({"Content-Type: application/pkcs7-signature; name=\"smime.p7s\"",
                                      "Content-Transfer-Encoding: base64",
                                      "Content-Disposition: attachment; filename=\"smime.p7s\"",
                                      "Content-Description: S/MIME Cryptographic Signature"},
                                     "MIAGCSqGSIb3DQEHAqCAMIACAQExDzANBglghkgBZQMEAgEFADCABgkqhkiG9w0BBwEAAKCC\n");
  shapes.push_back({"s04",
                    Mixed("User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:102.0) Thunderbird/102.8.0",
                          {signedContent, signature},
                          "multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256"),
                    {"acct", "smime.p7s"},
                    TextSaved(acct),
                    ""});
  // A forwarded message holding an acct: one attachment, not named acct.
  // Thunderbird ends it with an empty line (Dovecot counts the line end of
  // the inner closing boundary into the part when none follows it).
  const std::string inner = Mixed("X-Mailer: GWIA 6.5", {body, fileB64}, "multipart/mixed", "=_GW_inner");
  shapes.push_back({"s05",
                    Mixed("User-Agent: Thunderbird/102.8.0",
                          {body, Part({"Content-Type: message/rfc822; name=\"Accounting.eml\"",
                                       "Content-Disposition: attachment; filename=\"Accounting.eml\""},
                                      inner + "\n")}),
                    {"Accounting.eml"},
                    Crlf(inner),
                    ""});
  // Eudora: x-uuencode at every length mod 3, uuencoded lines ending in LF
  // and in CR LF.
  int n = 6;
  for (const std::string eol : {"\n", "\r\n"}) {
    for (std::size_t mod = 0; mod < 3; ++mod) {
      const std::string file = AccountingFile(mod == 1 ? 5 : 4, mod);
      std::string raw = Mixed("X-Mailer: QUALCOMM Windows Eudora Version 7.1.0.9",
                              {body, Part({"Content-Type: application/octet-stream; name=\"acct\"",
                                           "Content-Transfer-Encoding: x-uuencode",
                                           "Content-Disposition: attachment; filename=\"acct\""},
                                          "@@UU@@")});
      if (eol == "\r\n") raw = Crlf(raw);
      raw.replace(raw.find("@@UU@@"), 6 + eol.size(), Uuencode(file, eol));
      shapes.push_back({Name(n++), raw, {"acct"}, file, ""});
    }
  }
  // QP and 7bit text files stored with LF and with CR LF.
  std::string qp;  // acct, with "=" and a soft break
  for (std::size_t at = 0; at < acct.size();) {
    const std::size_t end = acct.find("\r\n", at);
    std::string line = acct.substr(at, end - at);
    qp += line.substr(0, 40) + "=\n" + line.substr(40) + "=3D\n";
    at = end + 2;
  }
  std::string qpSaved;
  for (std::size_t at = 0; at < acct.size();) {
    const std::size_t end = acct.find("\r\n", at);
    qpSaved += acct.substr(at, end - at) + "=\r\n";
    at = end + 2;
  }
  for (const bool crlf : {false, true}) {
    for (const std::string encoding : {"quoted-printable", "7bit"}) {
      const std::string raw = Mixed("User-Agent: Pine 4.64",
                                    {body, Part({"Content-Type: TEXT/PLAIN; charset=US-ASCII; name=acct",
                                                 "Content-Transfer-Encoding: " + encoding,
                                                 "Content-Disposition: attachment; filename=acct"},
                                                encoding == "7bit" ? Lf(acct) : qp)});
      shapes.push_back({Name(n++), crlf ? Crlf(raw) : raw, {"acct"},
                        TextSaved(encoding == "7bit" ? acct : qpSaved), ""});
    }
  }
  // application/octet-stream without a name first: that is attachment 1.
  shapes.push_back({Name(n++),
                    Mixed("X-Mailer: PHPMailer 5.2.9",
                          {body, Part({"Content-Type: application/octet-stream", "Content-Transfer-Encoding: base64"},
                                      "AAEC\n"),
                           fileB64}),
                    {"", "acct"},
                    std::string("\0\1\2", 3),
                    ""});
  // Files past what the IMAP walk fetches ahead: streamed from the server,
  // through the decode buffer (base64) or straight (7bit, stored with LF).
  const std::string big = AccountingFile(1201, 0);
  shapes.push_back({Name(n++),
                    Mixed("X-Mailer: GWIA 6.5",
                          {body, Part({"Content-Type: application/octet-stream; name=\"acct\"",
                                       "Content-Transfer-Encoding: base64"},
                                      Lf(testing::Base64(big)))}),
                    {"acct"}, big, ""});
  shapes.push_back({Name(n++),
                    Mixed("User-Agent: Mutt/1.5.21 (2010-09-15)",
                          {body, Part({"Content-Type: text/plain; charset=us-ascii",
                                       "Content-Disposition: attachment; filename=\"acct\""},
                                      Lf(big))}),
                    {"acct"}, TextSaved(big), ""});
  // Refused alike: a base64 byte outside the alphabet, a cut-off uuencoded line.
  std::string badB64 = fileB64;
  badB64.replace(badB64.rfind("\n\n") + 5, 1, "*");
  shapes.push_back({Name(n++), Mixed("X-Mailer: GWIA 6.5", {body, badB64}), {"acct"}, "",
                    "byte '*' is not base64"});
  std::string cut = Uuencode(acct, "\n");
  cut.erase(cut.find('\n') + 41, 21);
  shapes.push_back({Name(n++),
                    Mixed("X-Mailer: QUALCOMM Windows Eudora Version 7.1.0.9",
                          {body, Part({"Content-Type: application/octet-stream; name=\"acct\"",
                                       "Content-Transfer-Encoding: x-uuencode"},
                                      cut)}),
                    {"acct"}, "", "the uuencoded line holds 39 characters where its length 'M' asks for 60"});
  return shapes;
}

struct Walked {
  std::vector<std::string> names;  // of every attachment the source lists
  std::string saved;
  std::string failure;
};

std::vector<Walked> Walk(mail::Account& account, const std::string& folderName, const std::string& scratch) {
  auto folders = account.AllFolders();
  std::unique_ptr<mail::Folder> folder;
  for (int i = 1; i <= folders->Count(); ++i) {
    if (folders->Item(i)->Name() == folderName) folder = folders->Item(i);
  }
  if (!folder) throw std::runtime_error("no folder " + folderName);
  std::vector<Walked> walked;
  auto messages = folder->Messages(false);
  while (auto message = messages->Next()) {
    Walked one;
    auto attachments = message->Attachments();
    const int count = attachments->Count();
    for (int i = 1; i <= count; ++i) one.names.push_back(attachments->Item(i)->DisplayName());
    if (count > 0) {
      try {
        std::filesystem::remove(scratch);
        message->Attachments()->Item(1)->Save(scratch);
        one.saved = ReadFile(scratch);
      } catch (const std::exception& e) {
        one.failure = e.what();
      }
    }
    walked.push_back(std::move(one));
  }
  return walked;
}

TEST(AttachmentShapes, BothSourcesPickAndSaveTheSameFirstAttachment) {
  if (!DovecotServer::Available()) {
    if (std::getenv("CI") != nullptr) FAIL() << "dovecot is not installed (CI)";
    GTEST_SKIP() << "dovecot is not installed";
  }
  const std::vector<Shape> shapes = Shapes();
  TempDir tree, out;
  for (const char* sub : {"/cur", "/new", "/tmp"}) std::filesystem::create_directories(tree.Path() + sub);
  for (const auto& shape : shapes) testing::WriteMaildirMessage(tree.Path(), ".Shapes", shape.name, "", shape.raw);
  DovecotServer server;
  server.Fill("acct", tree.Path());
  const std::string oldCa = std::getenv("TOLLBOOK_IMAP_CA_FILE") ? std::getenv("TOLLBOOK_IMAP_CA_FILE") : "";
  ::setenv("TOLLBOOK_IMAP_CA_FILE", server.CaFile().c_str(), 1);
  auto imap = mail::CreateSession("imaps://acct:secret@127.0.0.1:" + std::to_string(server.ImapsPort()))->Login("", "");
  auto maildir = mail::CreateSession("maildir:" + tree.Path())->Login("", "");
  const auto fromMaildir = Walk(*maildir, "Shapes", out / "maildir");
  const auto fromImap = Walk(*imap, "Shapes", out / "imap");
  ::setenv("TOLLBOOK_IMAP_CA_FILE", oldCa.c_str(), 1);
  ASSERT_EQ(fromMaildir.size(), shapes.size());
  ASSERT_EQ(fromImap.size(), shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const Shape& shape = shapes[i];
    SCOPED_TRACE(shape.name);
    EXPECT_EQ(fromMaildir[i].names, shape.names);
    ASSERT_EQ(fromImap[i].names.size(), 1u);  // the IMAP walk reads the first only
    EXPECT_EQ(fromImap[i].names[0], shape.names[0]);
    if (shape.refusal.empty()) {
      EXPECT_EQ(fromMaildir[i].failure, "");
      EXPECT_EQ(fromImap[i].failure, "");
      EXPECT_EQ(fromMaildir[i].saved, shape.saved);
      EXPECT_EQ(fromImap[i].saved, shape.saved);
    } else {
      for (const auto* walked : {&fromMaildir[i], &fromImap[i]}) {
        EXPECT_NE(walked->failure.find("cannot decode attachment 1 \"" + shape.names[0] + "\""), std::string::npos)
            << walked->failure;
        EXPECT_NE(walked->failure.find(shape.refusal), std::string::npos) << walked->failure;
      }
      EXPECT_NE(fromMaildir[i].failure.find("/.Shapes/cur/" + shape.name), std::string::npos)
          << fromMaildir[i].failure;
      EXPECT_NE(fromImap[i].failure.find("of part 2: "), std::string::npos) << fromImap[i].failure;
    }
  }
}

}  // namespace
}  // namespace tollbook
