// Signed and encrypted mail, S/MIME and OpenPGP, with keys, certificates and messages made
// at test time (fixtures/security/make-mail.sh), in a throwaway GnuPG home, offline.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mime/mimemess.h"
#include "mime/partwalk.h"
#include "codec/korvelcode.h"
#include "unwrap/pgpsignature.h"
#include "unwrap/unwrap.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Runs made signed and encrypted mails through parser, unwrapper and part router, and checks the
// statuses, the text shown and the names saved; further tests check the reader of OpenPGP
// signature packets on its own. The suite set-up builds one temporary folder of keys and messages,
// which the tests share through static members. Walk reads a message from that folder and boils
// the routed parts down to a TSeen, which the tests compare with literal text. The packet tests at
// the end need neither folder nor gpg: SignaturePacket builds their input from a TPacketSpec.
class Security : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. Missing tools or no folder set skipReason_,
  // which skips the tests; a script that ran and failed leaves made_ false, which fails them in
  // SetUp.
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
    // With no folder made, the paths below would start at the file system root, as "/gnupg", so
    // nothing may be run or removed.
    if (dir_.empty()) return;
    // Agents started for these homes keep running after the commands that needed them, so they are
    // stopped while their homes still exist.
    for (const char* home : {"/gnupg", "/other"})
      std::system(("gpgconf --homedir '" + dir_ + home + "' --kill all >/dev/null 2>&1").c_str());
    // The overload taking an error code does not throw for a file that cannot be removed, so the
    // clean-up cannot fail the run.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    ASSERT_TRUE(made_) << "making the keys failed; see " << dir_ << "/make.log";
  }

  // One entry is added to statuses and to details for the same TPartStatus, so an index found in
  // one holds in the other.
  struct TSeen {
    std::vector<std::string> statuses;  // "path kind protocol status"
    std::vector<TPartStatus> details;
    std::string plain;                  // text of the plain parts, each "[status] text"
    std::vector<std::string> saved;     // names routed to be saved
  };

  // Takes a message of the folder by its file name. An empty gnupgHome means the keyring made with
  // the messages; another home lets a test judge the same mail by other keys.
  static TSeen Walk(const std::string& name, bool decrypt = true,
                    const std::string& gnupgHome = "") {
    TMimeMess mess;
    mess.SourceLines.LoadFromFile(dir_ + "/" + name);
    mess.ParseMessage();
    TUnwrapOptions options;
    // The sender is known only once the message is parsed, so the options are filled after
    // ParseMessage and before the unwrapper is built from them.
    options.FromText = mess.HeaderInfo->FromText;
    options.TrustedCertsFile = dir_ + "/ca.pem";
    options.GnupgHome = gnupgHome.empty() ? dir_ + "/gnupg" : gnupgHome;
    options.Decrypt = decrypt;
    TMessageUnwrapper unwrapper(options);
    TPartRouter router(mess.RootPart.get());
    // The router holds only a pointer. The unwrapper is declared first and so is destroyed after
    // the router.
    router.Unwrapper = &unwrapper;
    TSeen seen;
    TRoutedPart routed;
    while (router.Next(routed)) {
      for (const TPartStatus& s : PartStatuses(*routed.Part)) {
        // The root part's path is empty, which is why most expected strings begin with a space: "
        // signed smime valid" is the root, "1 signed openpgp valid" is part 1.
        seen.statuses.push_back(std::string(routed.Path) + " " + s.Kind + " " + s.Protocol +
                                " " + s.Status);
        seen.details.push_back(s);
      }
      if (routed.Route == TPartRoute::PlainPane) {
        // The status of the covering layer is put before the text, so a search for "[valid] Signed
        // text" proves both that the text is shown and what vouches for it. Text with no covering
        // status gets "[outside]".
        seen.plain += "[" + (routed.Covering ? routed.Covering->Status : std::string("outside")) +
                      "] " + routed.Part->DecodedBody.Data();
      }
      if (routed.Route == TPartRoute::Save) seen.saved.push_back(routed.SaveName);
    }
    return seen;
  }

  // Static, because GoogleTest makes a new fixture object for each test while the folder is made
  // once for the suite.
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
  // The status is that of the outermost layer, but the bracket in the shown text is that of the
  // layer covering it. So pgp-decrypted.eml has "encrypted openpgp decrypted" first and yet shows
  // "[valid] The secret text.", as a signature lies inside the encryption.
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
    // Must stop the test here, since the checks below index the first element.
    ASSERT_FALSE(seen.statuses.empty());
    EXPECT_EQ(seen.statuses[0], c.status);
    EXPECT_NE(seen.plain.find(c.shown), std::string::npos) << seen.plain;
    EXPECT_NE(seen.details[0].Detail.find(c.detailHas), std::string::npos)
        << seen.details[0].Detail;
    for (const TPartStatus& s : seen.details) {
      // Looks at the inner signatures too, not just the first status. A signature with status
      // "error" is exempt from carrying the revocation note.
      if (s.Kind == "signed" && s.Status != "error") {
        EXPECT_NE(s.Detail.find("Revocation was not checked"), std::string::npos) << s.Detail;
      }
    }
  }
}

TEST_F(Security, SignedAndEncryptedInOneGoGivesBothStatuses) {
  const TSeen seen = Walk("pgp-decrypted.eml");
  // Compares the whole list, so the order counts: the encryption comes first, then the signature
  // found inside it.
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
  // The key is in the keyring, yet with decryption off the status is "error" and not "no-key".
  EXPECT_EQ(off.statuses, std::vector<std::string>{" encrypted openpgp error"});
  EXPECT_EQ(off.saved, std::vector<std::string>{"encrypted.asc"});
}

TEST_F(Security, TextOutsideTheSignatureIsNeverShownAsSigned) {
  const TSeen seen = Walk("pgp-inline.eml");
  // The footer's text begins with the line break that follows the signature block, hence the CRLF
  // straight after Walk's "[outside] ".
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
  // Here the signed text lies inside the blob itself, so the same part has to be both saved as a
  // file and opened for the plain pane.
  EXPECT_EQ(opaque.saved, std::vector<std::string>{"smime.p7m"});
  EXPECT_NE(opaque.plain.find("Signed text of the S/MIME kind."), std::string::npos) << opaque.plain;
}

// gpg's verdicts are kept for the same bytes met again; they must follow the text
// signed and the keyring they were given by.
TEST_F(Security, AVerdictMetAgainFollowsTheTextAndTheKeyring) {
  // The second round meets both messages after the other was judged in between, so a kept verdict
  // that mixed up the two texts would show.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Walk("pgp-valid.eml").statuses[0], " signed openpgp valid");
    EXPECT_EQ(Walk("pgp-invalid.eml").statuses[0], " signed openpgp invalid");
  }
  // A keyring of its own, from which Alice's key then goes.
  const std::string home = dir_ + "/copy";
  // The copied S.* entries are sockets of the first home's agent and must go, so that the copy
  // gets an agent of its own. The star stands outside the quotes for the shell to expand it. Mode
  // 700 is what gpg expects of its home.
  ASSERT_EQ(std::system(("cp -r '" + dir_ + "/gnupg' '" + home + "' && rm -f '" + home +
                         "'/S.* && chmod 700 '" + home + "'")
                            .c_str()),
            0);
  // Judged once while the key is still there, so that a verdict for this home exists before the
  // key is deleted.
  EXPECT_EQ(Walk("pgp-valid.eml", true, home).statuses[0], " signed openpgp valid");
  const std::string gpg = "gpg --homedir '" + home + "' --batch --yes ";
  // Field 10 of an "fpr" record is the fingerprint, and stopping at the first one takes the
  // primary key's, not a subkey's. The pipeline's exit code is awk's, so a failed listing shows
  // only as an empty file, which the check on fpr below catches.
  ASSERT_EQ(std::system((gpg + "--with-colons --list-keys alice@example.org | awk -F: "
                               "'/^fpr/ { print $10; exit }' > '" + home + "/alice.fpr'")
                            .c_str()),
            0);
  std::ifstream fprFile(home + "/alice.fpr");
  std::string fpr;
  fprFile >> fpr;
  ASSERT_FALSE(fpr.empty());
  // In batch mode gpg deletes a secret key only when it is named by its fingerprint, not by a mail
  // address.
  ASSERT_EQ(std::system((gpg + "--delete-secret-and-public-key " + fpr + " >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(Walk("pgp-valid.eml", true, home).statuses[0], " signed openpgp unknown-key");
  // TearDownTestSuite stops the agents of "/gnupg" and "/other" only, so this home's agent is
  // stopped here.
  std::system(("gpgconf --homedir '" + home + "' --kill all >/dev/null 2>&1").c_str());
}

// Reads in binary so that packet bytes and line ends stay as they are. A file that cannot be
// opened gives an empty string, which the callers' assertions then reject.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A signature whose key is not here is judged without gpg: what it reads from the packet
// must be what gpg reads (its ERRSIG line: keyid pkalgo hashalgo class time rc fpr).
TEST_F(Security, ASignatureIsReadAsGpgReadsIt) {
  const std::string status = ReadAll(dir_ + "/pgp-unknown-key.status");
  const std::size_t at = status.find("[GNUPG:] ERRSIG ");
  ASSERT_NE(at, std::string::npos) << status;
  // The marker "[GNUPG:] ERRSIG " is 16 characters long, so the fields start at at + 16 and run up
  // to the line end.
  std::istringstream line(status.substr(at + 16, status.find('\n', at) - at - 16));
  std::string keyId, fpr;
  int pubkey = 0, hash = 0, sigClass = 0, rc = 0;
  unsigned long created = 0;
  // The fields are read by position; sigClass and rc are read only to reach those after them. If
  // the line ends at rc, fpr stays empty.
  line >> keyId >> pubkey >> hash >> sigClass >> created >> rc >> fpr;
  unwrap::TPgpSignatureFacts facts;
  ASSERT_TRUE(unwrap::ReadPgpSignature(ReadAll(dir_ + "/pgp-unknown-key.asc"), facts));
  // The fingerprint is the better name for the key; where gpg gives none, or a dash, the key id
  // must have been used.
  EXPECT_EQ(facts.Issuer, fpr.empty() || fpr == "-" ? keyId : fpr);
  EXPECT_EQ(facts.KeyId, keyId);
  EXPECT_EQ(facts.Created, created);
  EXPECT_EQ(facts.PubkeyAlgo, pubkey);
  EXPECT_EQ(facts.HashAlgo, hash);

  const TSeen seen = Walk("pgp-unknown-key.eml");
  ASSERT_FALSE(seen.details.empty());
  EXPECT_EQ(seen.details[0].Signer, "key " + facts.Issuer);
  EXPECT_NE(seen.details[0].Detail.find("The key " + facts.Issuer + " is not in the keyring.\nKey: " +
                                        facts.Issuer + "\nSigned at: "),
            std::string::npos)
      << seen.details[0].Detail;
  EXPECT_NE(seen.details[0].Detail.find("\nAlgorithm: "), std::string::npos)
      << seen.details[0].Detail;
}

// A signature packet built byte by byte: version 4, RSA with SHA-256, made at 0x5F000000,
// issuer fingerprint 0x11 0x22 ... and its key id in the unhashed area.
struct TPacketSpec {
  // The defaults describe a packet that is accepted, so a case names only what it changes. Version
  // 3 has no subpackets, so time, fingerprint, keyId and matchingKeyId have no effect there.
  int version = 4, type = 0, pubkey = 1, hash = 8;
  bool time = true, fingerprint = true, keyId = true, matchingKeyId = true;
  int packets = 1;
  std::size_t cut = 0;  // bytes cut off the end
};

std::string SignaturePacket(const TPacketSpec& spec) {
  std::string fpr;
  // Gives 0x11, 0x22 up to 0xFF at i = 14, then starts again at 0x11 and ends with 0x55 at i = 19.
  // The last 8 bytes, from offset 12, are the key id DDEEFF1122334455.
  for (int i = 0; i < 20; ++i) fpr += static_cast<char>(0x11 * (i % 15 + 1));
  std::string body;
  auto byte = [&](int b) { body += static_cast<char>(b); };
  if (spec.version == 3) {
    // In version 3 the 5 is the length of the hashed part: one type byte and four of time. The key
    // id and the algorithms follow it.
    for (int b : {3, 5, spec.type, 0x5F, 0, 0, 0}) byte(b);
    body += fpr.substr(12);
    byte(spec.pubkey);
    byte(spec.hash);
  } else {
    std::string hashed, unhashed;
    // A subpacket is its length, its type and its data, the length counting the type: 5 is type 2
    // and four time bytes. The explicit size 6 keeps the zero bytes, which would otherwise end the
    // literal.
    if (spec.time) hashed += std::string("\x05\x02\x5F\x00\x00\x00", 6);
    // Length 0x16 is 22: the type 0x21, the key version 4 and 20 fingerprint bytes.
    if (spec.fingerprint) hashed += std::string("\x16\x21\x04", 3) + fpr;
    if (spec.keyId)
      unhashed += std::string("\x09\x10", 2) +
                  (spec.matchingKeyId ? fpr.substr(12) : std::string(8, '\x42'));
    for (int b : {spec.version, spec.type, spec.pubkey, spec.hash}) byte(b);
    // Both area lengths take two bytes, high byte first. The hashed area is at most 6 + 23 = 29
    // bytes, so the high byte is 0.
    byte(0), byte(static_cast<int>(hashed.size())), body += hashed;
    byte(0), byte(static_cast<int>(unhashed.size())), body += unhashed;
  }
  body += std::string("\xAB\xCD\x00\x08\x7F", 5);  // hash's first bytes, one number
  // 0xC2 is the new-format header of a signature packet. A one-byte length holds only below 192;
  // the default body has 52 bytes.
  std::string packet = std::string(1, '\xC2') + static_cast<char>(body.size()) + body;
  std::string out;
  for (int i = 0; i < spec.packets; ++i) out += packet;
  return out.substr(0, out.size() - spec.cut);
}

TEST(PgpSignature, ReadsWhatItCanVouchForAndRefusesTheRest) {
  const std::string fpr = "112233445566778899AABBCCDDEEFF1122334455";
  struct TCase {
    const char* what;
    TPacketSpec spec;
    const char* issuer;  // nullptr: refused
  };
  // The issuer is the fingerprint if there is one, else the key id. A key id that contradicts the
  // fingerprint is refused, as are two signatures in a row, even though each would be read alone.
  const TCase cases[] = {
      {"version 4", {}, fpr.c_str()},
      {"text signature", {.type = 1}, fpr.c_str()},
      {"key id alone", {.fingerprint = false}, "DDEEFF1122334455"},
      {"version 3", {.version = 3}, "DDEEFF1122334455"},
      {"two signatures", {.packets = 2}, nullptr},
      {"version 5", {.version = 5}, nullptr},
      {"key certification", {.type = 0x10}, nullptr},
      {"unknown key algorithm", {.pubkey = 99}, nullptr},
      {"MD5", {.hash = 1}, nullptr},
      {"no time", {.time = false}, nullptr},
      {"no issuer", {.fingerprint = false, .keyId = false}, nullptr},
      {"key id of another key", {.matchingKeyId = false}, nullptr},
      {"cut short", {.cut = 3}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string packet = SignaturePacket(c.spec);
    unwrap::TPgpSignatureFacts facts;
    const bool read = unwrap::ReadPgpSignature(packet, facts);
    ASSERT_EQ(read, c.issuer != nullptr);
    if (!read) continue;
    EXPECT_EQ(facts.Issuer, c.issuer);
    EXPECT_EQ(facts.KeyId, "DDEEFF1122334455");
    EXPECT_EQ(facts.Created, 0x5F000000u);
    EXPECT_EQ(facts.PubkeyAlgo, c.spec.pubkey);
    EXPECT_EQ(facts.HashAlgo, c.spec.hash);
  }
  // The checksum line is a fixed text, not worked out from the packet, and the reader is expected
  // to accept the block with it.
  const std::string armour = "-----BEGIN PGP SIGNATURE-----\r\nVersion: x\r\n\r\n" +
                             Base64Encode(SignaturePacket({})) + "\r\n=abcd\r\n";
  unwrap::TPgpSignatureFacts facts;
  EXPECT_TRUE(unwrap::ReadPgpSignature(armour + "-----END PGP SIGNATURE-----\r\n", facts));
  EXPECT_EQ(facts.Issuer, fpr);
  // The same block without its end line must be refused, though the packet inside is whole.
  EXPECT_FALSE(unwrap::ReadPgpSignature(armour, facts)) << "no end line";
  EXPECT_FALSE(unwrap::ReadPgpSignature("Not a signature at all.\n", facts));
}

}  // namespace
}  // namespace korvel
