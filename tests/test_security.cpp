// Signed and encrypted mail, S/MIME and OpenPGP, with keys, certificates and messages made
// at test time (fixtures/security/make-mail.sh), in a throwaway GnuPG home, offline.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mime/mimemess.h"
#include "mime/partwalk.h"
#include "unwrap/unwrap.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

class Security : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("command -v openssl gpg gpgsm gpg-agent >/dev/null 2>&1") != 0) {
      skipReason_ = "openssl, gpg, gpgsm or gpg-agent is not installed";
      return;
    }
    char folder[] = "/tmp/korvel-security-XXXXXX";  // short: gpg-agent's socket path
    if (!mkdtemp(folder)) {
      skipReason_ = "no temporary folder";
      return;
    }
    dir_ = folder;
    const std::string command = "sh '" KORVEL_FIXTURE_DIR "/security/make-mail.sh' '" + dir_ +
                                "' > '" + dir_ + "/make.log' 2>&1";
    made_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    if (dir_.empty()) return;
    for (const char* home : {"/gnupg", "/other"})
      std::system(("gpgconf --homedir '" + dir_ + home + "' --kill all >/dev/null 2>&1").c_str());
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(made_) << "making the keys failed; see " << dir_ << "/make.log";
  }

  struct TSeen {
    std::vector<std::string> statuses;  // "path kind protocol status"
    std::vector<TPartStatus> details;
    std::string plain;                  // text of the plain parts, each "[status] text"
    std::vector<std::string> saved;     // names routed to be saved
  };

  static TSeen Walk(const std::string& name, bool decrypt = true) {
    TMimeMess mess;
    mess.SourceLines.LoadFromFile(dir_ + "/" + name);
    mess.ParseMessage();
    TUnwrapOptions options;
    options.FromText = mess.HeaderInfo->FromText;
    options.TrustedCertsFile = dir_ + "/ca.pem";
    options.GnupgHome = dir_ + "/gnupg";
    options.Decrypt = decrypt;
    TMessageUnwrapper unwrapper(options);
    TPartRouter router(mess.RootPart.get());
    router.Unwrapper = &unwrapper;
    TSeen seen;
    TRoutedPart routed;
    while (router.Next(routed)) {
      for (const TPartStatus& s : PartStatuses(*routed.Part)) {
        seen.statuses.push_back(std::string(routed.Path) + " " + s.Kind + " " + s.Protocol +
                                " " + s.Status);
        seen.details.push_back(s);
      }
      if (routed.Route == TPartRoute::PlainPane) {
        seen.plain += "[" + (routed.Covering ? routed.Covering->Status : std::string("outside")) +
                      "] " + routed.Part->DecodedBody.Data();
      }
      if (routed.Route == TPartRoute::Save) seen.saved.push_back(routed.SaveName);
    }
    return seen;
  }

  static inline std::string dir_;
  static inline std::string skipReason_;
  static inline bool made_ = false;
};

struct TCase {
  const char* file;
  const char* status;       // "path kind protocol status" of the (first) status
  const char* shown;        // text that must be in the plain pane, under its status
  const char* detailHas;    // words the details must hold
};

TEST_F(Security, EachStatusOfEachProtocol) {
  const TCase cases[] = {
      {"smime-valid.eml", " signed smime valid", "[valid] Signed text of the S/MIME kind.",
       "Subject: CN = Alice Smime"},
      {"smime-invalid.eml", " signed smime invalid", "[invalid] Signed text of the S/MIME kinD",
       "changed"},
      {"smime-untrusted.eml", " signed smime untrusted", "[untrusted] Signed text",
       "self-signed"},
      {"smime-expired.eml", " signed smime expired", "[expired] Signed text", "expired"},
      {"smime-unknown-key.eml", " signed smime unknown-key", "[unknown-key] Signed text",
       "Korvel Test Root"},
      {"smime-signer-mismatch.eml", " signed smime signer-mismatch",
       "[signer-mismatch] Signed text", "mallory@example.org"},
      {"smime-error.eml", " signed smime error", "[error] Signed text", "could not be read"},
      {"smime-opaque.eml", " signed smime valid", "[valid] Signed text of the S/MIME kind.",
       "Korvel Test Root"},
      {"smime-decrypted.eml", " encrypted smime decrypted", "[decrypted] Signed text",
       "Korvel Test Root"},
      {"smime-no-key.eml", " encrypted smime no-key", "", "no key available here"},
      {"pgp-valid.eml", " signed openpgp valid", "[valid] Signed text of the OpenPGP kind.",
       "Alice <alice@example.org>"},
      {"pgp-invalid.eml", " signed openpgp invalid", "[invalid] Signed text of the OpenPGP kinD",
       "changed"},
      {"pgp-untrusted.eml", " signed openpgp untrusted", "[untrusted] Signed text",
       "not certified"},
      {"pgp-expired.eml", " signed openpgp expired", "[expired] Signed text", "expired"},
      {"pgp-unknown-key.eml", " signed openpgp unknown-key", "[unknown-key] Signed text",
       "not in the keyring"},
      {"pgp-signer-mismatch.eml", " signed openpgp signer-mismatch",
       "[signer-mismatch] Signed text", "mallory@example.org"},
      {"pgp-error.eml", " signed openpgp error", "[error] Signed text", "No signature"},
      {"pgp-decrypted.eml", " encrypted openpgp decrypted", "[valid] The secret text.",
       "decrypted"},
      {"pgp-no-key.eml", " encrypted openpgp no-key", "", "Carol <carol@example.org>"},
      {"pgp-inline.eml", "1 signed openpgp valid", "[valid] Signed text of the inline kind.",
       "Signed at"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    const TSeen seen = Walk(c.file);
    ASSERT_FALSE(seen.statuses.empty());
    EXPECT_EQ(seen.statuses[0], c.status);
    EXPECT_NE(seen.plain.find(c.shown), std::string::npos) << seen.plain;
    EXPECT_NE(seen.details[0].Detail.find(c.detailHas), std::string::npos)
        << seen.details[0].Detail;
    for (const TPartStatus& s : seen.details) {
      if (s.Kind == "signed" && s.Status != "error") {
        EXPECT_NE(s.Detail.find("Revocation was not checked"), std::string::npos) << s.Detail;
      }
    }
  }
}

TEST_F(Security, SignedAndEncryptedInOneGoGivesBothStatuses) {
  const TSeen seen = Walk("pgp-decrypted.eml");
  EXPECT_EQ(seen.statuses,
            (std::vector<std::string>{" encrypted openpgp decrypted", " signed openpgp valid"}));
  EXPECT_EQ(seen.details[1].Signer, "Alice <alice@example.org>");
  // The ciphertext is still saved as it came, like any named part.
  EXPECT_EQ(seen.saved, std::vector<std::string>{"encrypted.asc"});
}

TEST_F(Security, WithoutAKeyTheCiphertextIsSavedAsBefore) {
  EXPECT_EQ(Walk("pgp-no-key.eml").saved, std::vector<std::string>{"encrypted.asc"});
  EXPECT_EQ(Walk("smime-no-key.eml").saved, std::vector<std::string>{"smime.p7m"});
  // Decryption turned off: nothing is shown, and the part is saved.
  const TSeen off = Walk("pgp-decrypted.eml", false);
  EXPECT_EQ(off.statuses, std::vector<std::string>{" encrypted openpgp error"});
  EXPECT_EQ(off.saved, std::vector<std::string>{"encrypted.asc"});
}

TEST_F(Security, TextOutsideTheSignatureIsNeverShownAsSigned) {
  const TSeen seen = Walk("pgp-inline.eml");
  EXPECT_NE(seen.plain.find("[outside] \r\n-- \r\nA list footer outside the signature."),
            std::string::npos)
      << seen.plain;
  EXPECT_EQ(seen.plain.find("[valid] -- "), std::string::npos);
  EXPECT_EQ(seen.plain.find("[valid] A list footer"), std::string::npos);
}

// Checking a signature takes nothing away: a named signature or opaque blob is saved
// as it came, besides what it carries.
TEST_F(Security, SignaturesAreSavedAsTheyCameBesideTheirContent) {
  EXPECT_EQ(Walk("smime-valid.eml").saved, std::vector<std::string>{"smime.p7s"});
  EXPECT_EQ(Walk("pgp-valid.eml").saved, std::vector<std::string>{"signature.asc"});
  const TSeen opaque = Walk("smime-opaque.eml");
  EXPECT_EQ(opaque.saved, std::vector<std::string>{"smime.p7m"});
  EXPECT_NE(opaque.plain.find("Signed text of the S/MIME kind."), std::string::npos) << opaque.plain;
}

}  // namespace
}  // namespace korvel
