// What a part carries (the one table), and how the walk goes into carried parts with the
// status on their subtree only. The unwrapper here is a stand-in; the real ones are
// tested in test_security.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/mimemess.h"
#include "mime/partwalk.h"
#include "mime/unwrapping.h"

namespace korvel {
namespace {

// Returned by pointer, so the caller must keep the message alive for as long as it uses RootPart,
// any reference to a sub-part, or the diagnostics gathered in the message.
std::unique_ptr<TMimeMess> Parse(const std::string& text) {
  auto mess = std::make_unique<TMimeMess>();
  mess->SourceLines.LoadFromText(text);
  mess->ParseMessage();
  return mess;
}

// The header has no line end of its own, as the loop adds it. Kind and protocol are the words
// CarrierKindWord and CarrierProtocolName give, so a row pins down both the classification and its
// spelling.
struct TClassifyCase {
  const char* header;
  const char* body;
  const char* kind;
  const char* protocol;
};

TEST(ClassifyCarrier, OneTableForEveryKind) {
  // Some rows mark a boundary: an unheard-of protocol in multipart/signed still counts as signed,
  // pkcs7-mime without an smime-type counts as encrypted, and compressed-data is no carrier.
  // Types, protocols and the winmail.dat name match in any letter case. A PGP marker counts on the
  // second line of a text/plain body, but not on the ninth, after the lines a to h.
  const TClassifyCase cases[] = {
      {"Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=B",
       "", "signed", "smime"},
      {"Content-Type: multipart/signed; protocol=\"application/x-pkcs7-signature\"; boundary=B",
       "", "signed", "smime"},
      {"Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; boundary=B", "",
       "signed", "openpgp"},
      {"Content-Type: Multipart/Signed; Protocol=\"Application/PGP-Signature\"; boundary=B", "",
       "signed", "openpgp"},
      {"Content-Type: multipart/signed; protocol=\"application/x-unheard-of\"; boundary=B", "",
       "signed", "unknown"},
      {"Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=B",
       "", "encrypted", "openpgp"},
      {"Content-Type: application/pkcs7-mime; smime-type=signed-data; name=smime.p7m", "",
       "signed", "smime"},
      {"Content-Type: application/x-pkcs7-mime; smime-type=enveloped-data", "", "encrypted",
       "smime"},
      {"Content-Type: application/pkcs7-mime; name=smime.p7m", "", "encrypted", "smime"},
      {"Content-Type: application/pkcs7-mime; smime-type=compressed-data", "", "none", "none"},
      {"Content-Type: application/ms-tnef", "", "tnef", "tnef"},
      {"Content-Type: application/octet-stream; name=WINMAIL.DAT", "", "tnef", "tnef"},
      {"Content-Type: text/plain", "\r\n-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA256",
       "signed", "openpgp"},
      {"Content-Type: text/plain", "-----BEGIN PGP MESSAGE-----\r\n", "encrypted", "openpgp"},
      // Quoted far down, or sent as a file: not a carrier.
      {"Content-Type: text/plain", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\n"
       "-----BEGIN PGP MESSAGE-----", "none", "none"},
      {"Content-Type: text/plain; name=key.asc", "-----BEGIN PGP MESSAGE-----", "none", "none"},
      {"Content-Type: text/html", "-----BEGIN PGP MESSAGE-----", "none", "none"},
      {"Content-Type: application/pdf", "", "none", "none"},
      {"Content-Type: multipart/mixed; boundary=B", "", "none", "none"},
  };
  for (const auto& c : cases) {
    // The first CR LF ends the header line and the second is the blank line before the body. A row
    // whose body starts with CR LF therefore has an empty first body line, which puts its marker
    // on the second.
    auto mess = Parse(std::string(c.header) + "\r\n\r\n" + c.body + "\r\n");
    const TCarrier carrier = ClassifyCarrier(*mess->RootPart);
    EXPECT_STREQ(CarrierKindWord(carrier.Kind), c.kind) << c.header << " / " << c.body;
    EXPECT_STREQ(CarrierProtocolName(carrier.Protocol), c.protocol) << c.header;
  }
}

// Gives every carrier one carried text part, a status, a warning, and uses up the
// carrier's second sub-part when it has one.
class TStandIn : public TUnwrapper {
 public:
  // The outcome is the same whatever the bytes of the part are, so the tests that use it depend on
  // the walk alone and not on real signatures or keys.
  TUnwrapOutcome Unwrap(TMimePart& part, TCarrier carrier) override {
    ++calls;
    TUnwrapOutcome out;
    // The carrier is handed to ParseCarried because the new part takes its nesting level and limit
    // from it.
    out.Carried.push_back(
        ParseCarried("Content-Type: text/plain\r\n\r\ncarried text\r\n", part));
    out.Statuses.push_back({CarrierKindWord(carrier.Kind), CarrierProtocolName(carrier.Protocol),
                            "valid", "someone@example.org", "details"});
    out.Warnings.push_back("stand-in warning");
    // The index counts from 0, so 1 is the part with path ending in .2, the signature of a
    // multipart/signed. A carrier without sub-parts, such as pkcs7-mime, has nothing used up.
    if (part.SubPartCount() >= 2) out.UsedUp.push_back(1);
    return out;
  }
  int calls = 0;
};

// "path route covered-by" for every part the router yields.
std::vector<std::string> Routes(TMimePart* root, TUnwrapper* unwrapper) {
  // The lines stand in the order of the walk, so a comparison of the whole list checks order,
  // paths, routes and statuses at once. The root has an empty path and shows as "[]".
  std::vector<std::string> out;
  TPartRouter router(root);
  router.Unwrapper = unwrapper;
  TRoutedPart routed;
  while (router.Next(routed)) {
    std::string line = "[" + std::string(routed.Path) + "] " + RouteName(routed.Route);
    // Covering is null for a part under no status, and such a line ends after the route.
    if (routed.Covering) line += " " + routed.Covering->Kind + ":" + routed.Covering->Status;
    out.push_back(line);
  }
  return out;
}

// Both boundaries are closed properly, so parsing adds no warning of its own and a test can count
// those that come from unwrapping.
const char kSignedInMixed[] =
    "Content-Type: multipart/mixed; boundary=M\r\n\r\n"
    "--M\r\n"
    "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; boundary=S\r\n\r\n"
    "--S\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n"
    "--S\r\nContent-Type: application/pgp-signature; name=signature.asc\r\n\r\nSIG\r\n"
    "--S--\r\n"
    "--M\r\nContent-Type: text/plain\r\n\r\nlist footer\r\n"
    "--M--\r\n";

TEST(Unwrapping, StatusCoversTheCarrierSubtreeOnly) {
  auto mess = Parse(kSignedInMixed);
  TStandIn standIn;
  // The carried part follows the carrier's own two sub-parts and so becomes 1.3. The status shows
  // on the carrier and all below it, while the footer at path 2, beside the carrier, has none.
  EXPECT_EQ(Routes(mess->RootPart.get(), &standIn),
            (std::vector<std::string>{"[] container", "[1] container signed:valid",
                                      "[1.1] plain signed:valid", "[1.2] save signed:valid",
                                      "[1.3] plain signed:valid", "[2] plain"}));
  EXPECT_EQ(standIn.calls, 1);
  // The carried part is in the tree: its path is found for warnings, and the warning of
  // the unwrapping is kept with the carrier's path.
  const auto warnings = mess->Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Code, TWarningCode::UnwrapFault);
  EXPECT_EQ(warnings[0].Path, "1");
  EXPECT_EQ(PartStatuses(*mess->RootPart->SubPart(0)).size(), 1u);
  // Indexes here count from 0: sub-part 2 is the carried one at path 1.3, and sub-part 0 is the
  // signed text that came with the message.
  EXPECT_TRUE(PartCarried(*mess->RootPart->SubPart(0), 2));
  EXPECT_FALSE(PartCarried(*mess->RootPart->SubPart(0), 0));
  // Used up, and yet routed to save above, because this part has a file name.
  EXPECT_TRUE(PartUsedUp(*mess->RootPart->SubPart(0)->SubPart(1)));
}

TEST(Unwrapping, AUsedUpPartIsNeverShownAndSavedOnlyWhenNamed) {
  std::string unnamed = kSignedInMixed;
  const std::string name = "; name=signature.asc";
  unnamed.erase(unnamed.find(name), name.size());
  auto mess = Parse(unnamed);
  TStandIn standIn;
  // Entry 3 is the fourth part of the walk, path 1.2. Without its name the used-up signature is
  // skipped, but it still keeps its place in the list and its status.
  EXPECT_EQ(Routes(mess->RootPart.get(), &standIn)[3], "[1.2] skip signed:valid");
}

TEST(Unwrapping, AWalkAgainDoesNotUnwrapTwice) {
  auto mess = Parse(kSignedInMixed);
  TStandIn standIn;
  const auto first = Routes(mess->RootPart.get(), &standIn);
  // The second walk must still yield the carried part and the statuses, though Unwrap is not
  // called again: they are kept with the message, not with the router, which Routes makes anew
  // each time.
  EXPECT_EQ(Routes(mess->RootPart.get(), &standIn), first);
  EXPECT_EQ(standIn.calls, 1);
}

TEST(Unwrapping, WithoutUnwrapperCarriersAreOrdinaryParts) {
  auto mess = Parse(kSignedInMixed);
  // There is no 1.3 and no status, and the signature is saved like any other named part.
  EXPECT_EQ(Routes(mess->RootPart.get(), nullptr),
            (std::vector<std::string>{"[] container", "[1] container", "[1.1] plain",
                                      "[1.2] save", "[2] plain"}));
}

// A named carrier is saved as it came, as every named part is; either way its content is
// walked.
TEST(Unwrapping, AnOpaqueCarrierIsWalkedIntoAndSavedWhenNamed) {
  struct Case {
    const char* type;
    const char* route;
  } const cases[] = {
      {"application/pkcs7-mime; smime-type=signed-data; name=smime.p7m", "[] save signed:valid"},
      {"application/pkcs7-mime; smime-type=signed-data", "[] container signed:valid"},
  };
  for (const Case& c : cases) {
    auto mess = Parse(std::string("Content-Type: ") + c.type +
                      "\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n");
    TStandIn standIn;
    // The carrier is the root and has no sub-parts of its own, so the carried text gets path 1.
    EXPECT_EQ(Routes(mess->RootPart.get(), &standIn),
              (std::vector<std::string>{c.route, "[1] plain signed:valid"}))
        << c.type;
  }
}

// Gives nothing back, as a decryption without a key does.
class TNothingCarried : public TUnwrapper {
 public:
  TUnwrapOutcome Unwrap(TMimePart&, TCarrier carrier) override {
    TUnwrapOutcome out;
    out.Statuses.push_back({CarrierKindWord(carrier.Kind), CarrierProtocolName(carrier.Protocol),
                            "no-key", "", ""});
    return out;
  }
};

TEST(Unwrapping, ACarrierThatGaveNothingIsRoutedAsBefore) {
  auto mess = Parse(
      "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\n");
  TNothingCarried nothing;
  // The status covers the carrier even when nothing was carried, so the reason still reaches the
  // reader, and the named part is saved as it came.
  EXPECT_EQ(Routes(mess->RootPart.get(), &nothing),
            (std::vector<std::string>{"[] save encrypted:no-key"}));
}

TEST(Unwrapping, CarriedBytesAreParsedLikeABodyWithTheCarriersLimits) {
  auto mess = Parse("Content-Type: application/pkcs7-mime\r\n\r\nx\r\n");
  TMimePart& carrier = *mess->RootPart;
  // Set before ParseCarried runs, so that the 3 found on the carried part can be seen to come from
  // the carrier.
  carrier.NestingLimit = 3;
  auto carried = ParseCarried(
      "Content-Type: multipart/mixed; boundary=X\r\n\r\n--X\r\n\r\none\r\n--X\r\n\r\ntwo\r\n",
      carrier);
  EXPECT_EQ(carried->NestingLevel, carrier.NestingLevel + 1);
  EXPECT_EQ(carried->NestingLimit, 3);
  EXPECT_EQ(carried->SubPartCount(), 2);
  // The missing closing delimiter is noted in the message's diagnostics.
  EXPECT_EQ(mess->Diagnostics.Count(), 1u);
}

}  // namespace
}  // namespace korvel
