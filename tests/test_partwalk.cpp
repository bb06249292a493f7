// The walk over a part tree and the rule that says where each part goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/mimemess.h"
#include "mime/partwalk.h"

namespace korvel {
namespace {

// Checks the order in which a part tree is walked and the route that each part is given, mostly on
// small messages built in memory. Text made by Mixed, or a fixture file, is loaded into
// SourceLines and parsed, and the tree under RootPart is then handed as a raw pointer to a
// TPartWalk or a TPartRouter. Both are pulled with Next until it returns false, and the message
// has to outlive them because it owns the parts. Most routing tests flatten the router's results
// into strings through Routes, so one vector comparison covers order, path, route and file name
// together.
std::unique_ptr<TMimeMess> Parse(const std::string& text) {
  auto mess = std::make_unique<TMimeMess>();
  mess->SourceLines.LoadFromText(text);
  mess->ParseMessage();
  return mess;
}

// "path route [name]" for every part the router yields.
std::vector<std::string> Routes(TMimeMess& mess) {
  std::vector<std::string> out;
  // The router borrows the tree, so mess is taken by reference and stays with the caller.
  TPartRouter router(mess.RootPart.get());
  TRoutedPart routed;
  // The same TRoutedPart is refilled on each turn, so whatever a test wants to keep has to be
  // copied out before the next call.
  while (router.Next(routed)) {
    // The root has an empty path and comes out as "[] container"; a saved file reads like "[1]
    // save notes.txt".
    std::string line = "[" + std::string(routed.Path) + "] " + RouteName(routed.Route);
    if (!routed.SaveName.empty()) line += " " + routed.SaveName;
    if (routed.Enclosed) line += " enclosed";
    out.push_back(line);
  }
  return out;
}

// Each part is its header, a blank line and its body, without a final line break: the one added
// here belongs to the next delimiter. A part that starts with a line break has an empty header, so
// "\r\nthree" is untyped text. A part given as a single header line with its break gets its blank
// line from here and has an empty body. Multiparts nested inside need a boundary other than B, or
// the outer one would be split at their delimiters.
std::string Mixed(const std::vector<std::string>& parts) {
  std::string text = "Content-Type: multipart/mixed; boundary=B\r\n\r\n";
  for (const auto& p : parts) text += "--B\r\n" + p + "\r\n";
  return text + "--B--\r\n";
}

TEST(PartWalk, VisitsDepthFirstWithPathsAndLevels) {
  auto mess = Parse(Mixed({"Content-Type: multipart/alternative; boundary=C\r\n\r\n"
                           "--C\r\n\r\none\r\n--C\r\n\r\ntwo\r\n--C--",
                           "\r\nthree"}));
  std::vector<std::string> seen;
  TPartWalk walk(mess->RootPart.get());
  while (walk.Next())
    seen.push_back(walk.Path() + "@" + std::to_string(walk.Level()));
  // Paths count sub-parts from 1 and the level is the number of steps below the root: the second
  // text inside the first part is "1.2" at level 2. After it the walk climbs back to "2" at level
  // 1.
  EXPECT_EQ(seen, (std::vector<std::string>{"@0", "1@1", "1.1@2", "1.2@2", "2@1"}));
}

TEST(PartWalk, SkipsTheSubPartsOfTheCurrentPartOnly) {
  auto mess = Parse(Mixed({"Content-Type: multipart/alternative; boundary=C\r\n\r\n"
                           "--C\r\n\r\none\r\n--C\r\n\r\ntwo\r\n--C--",
                           "\r\nthree"}));
  std::vector<std::string> seen;
  TPartWalk walk(mess->RootPart.get());
  while (walk.Next()) {
    seen.push_back(walk.Path());
    // This has to be called while part 1 is the current one, before the next Next. It drops 1.1
    // and 1.2, yet the sibling 2 is still visited.
    if (walk.Path() == "1") walk.SkipSubParts();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"", "1", "2"}));
}

TEST(PartWalk, NoRootNoParts) {
  TPartWalk walk(nullptr);
  EXPECT_FALSE(walk.Next());
  // A finished walk may be asked again and keeps answering false.
  EXPECT_FALSE(walk.Next());
}

struct RouteCase {
  const char* what;
  std::string part;  // one sub-part of a multipart/mixed, header and body
  std::vector<std::string> routes;  // for the sub-part and below, root left out
};

// The instances run under the suite name Cases/Routing, so the plain tests below can use the name
// Routing beside them.
class Routing : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routing, SendsEachPartWhereAReaderExpectsIt) {
  const RouteCase& c = GetParam();
  auto mess = Parse(Mixed({c.part}));
  std::vector<std::string> routes = Routes(*mess);
  // Stops here on an empty result, since front and erase below need at least one element.
  ASSERT_FALSE(routes.empty());
  EXPECT_EQ(routes.front(), "[] container");
  // The root is the same multipart/mixed in each case, so the table lists only what lies below it.
  routes.erase(routes.begin());
  EXPECT_EQ(routes, c.routes) << c.what;
}

// A name, or an attachment disposition, turns a part into a file, except for a multipart, which
// stays a container. Without a usable name the file is called attachment-1 plus an extension for
// its type, or no extension for an unknown type; "dir/" and "c:" count as no name. A message with
// attachment disposition is one file, and what is inside it is skipped as enclosed. A message that
// only has a name is saved and its content is shown as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, Routing,
    ::testing::Values(
        RouteCase{"plain text", "Content-Type: text/plain\r\n\r\nhi", {"[1] plain"}},
        RouteCase{"mixed case type", "Content-Type: TEXT/Plain\r\n\r\nhi", {"[1] plain"}},
        RouteCase{"html", "Content-Type: text/html\r\n\r\n<p>hi", {"[1] html"}},
        // Shown as a card or a contact by the sinks, never as raw text; the file is kept.
        RouteCase{"calendar is saved", "Content-Type: text/calendar\r\n\r\nx",
                  {"[1] save attachment-1.ics"}},
        RouteCase{"contact is saved", "Content-Type: text/x-vcard\r\n\r\nx",
                  {"[1] save attachment-1.vcf"}},
        RouteCase{"named text is saved, not shown",
                  "Content-Type: text/plain; name=notes.txt\r\n\r\nhi",
                  {"[1] save notes.txt"}},
        RouteCase{"image with a name",
                  "Content-Type: image/png\r\nContent-Disposition: inline; filename=a.png\r\n"
                  "\r\nx",
                  {"[1] save a.png"}},
        RouteCase{"image with only a content id",
                  "Content-Type: image/png\r\nContent-ID: <img1@x>\r\n\r\nx", {"[1] inline"}},
        RouteCase{"image with nothing", "Content-Type: image/png\r\n\r\nx", {"[1] skip"}},
        RouteCase{"attachment without a name",
                  "Content-Type: application/pdf\r\nContent-Disposition: attachment\r\n\r\nx",
                  {"[1] save attachment-1.pdf"}},
        RouteCase{"attachment of an unknown type without a name",
                  "Content-Type: application/x-thing\r\nContent-Disposition: ATTACHMENT\r\n"
                  "\r\nx",
                  {"[1] save attachment-1"}},
        RouteCase{"name that reduces to nothing",
                  "Content-Type: application/octet-stream; name=\"dir/\"\r\n\r\nx",
                  {"[1] save attachment-1.bin"}},
        RouteCase{"name of only a drive", "Content-Type: image/jpeg; name=\"c:\"\r\n\r\nx",
                  {"[1] save attachment-1.jpg"}},
        RouteCase{"inline message is walked into",
                  "Content-Type: message/rfc822\r\n\r\nSubject: in\r\n\r\ninner text",
                  {"[1] container", "[1.1] plain"}},
        RouteCase{"named message is one file",
                  "Content-Type: message/rfc822\r\n"
                  "Content-Disposition: attachment; filename=fwd.eml\r\n\r\nSubject: in\r\n"
                  "Content-Type: multipart/mixed; boundary=I\r\n\r\n--I\r\n\r\ninner\r\n"
                  "--I\r\nContent-Type: image/gif; name=x.gif\r\n\r\nGIF\r\n--I--",
                  {"[1] save fwd.eml", "[1.1] skip enclosed", "[1.1.1] skip enclosed",
                   "[1.1.2] skip enclosed"}},
        RouteCase{"message named in its type and attached is one file",
                  "Content-Type: message/rfc822; name=\"fwd.eml\"\r\n"
                  "Content-Disposition: attachment\r\n\r\nSubject: in\r\n\r\ninner",
                  {"[1] save fwd.eml", "[1.1] skip enclosed"}},
        RouteCase{"message named but inline is saved and shown",
                  "Content-Type: message/rfc822; name=\"fwd.eml\"\r\n\r\nSubject: in\r\n\r\n"
                  "inner",
                  {"[1] save fwd.eml", "[1.1] plain"}},
        RouteCase{"attached message without a name",
                  "Content-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n"
                  "Subject: in\r\n\r\ninner",
                  {"[1] save attachment-1.eml", "[1.1] skip enclosed"}},
        RouteCase{"named multipart is still walked",
                  "Content-Type: multipart/related; boundary=R; name=x\r\n\r\n--R\r\n\r\n"
                  "t\r\n--R--",
                  {"[1] container", "[1.1] plain"}}));

// The enclosed state must end with the subtree of the saved message: 1.1 is skipped, but 2 is
// outside it and is shown.
TEST(Routing, PartsAfterASavedMessageAreRoutedAgain) {
  auto mess = Parse(Mixed({"Content-Type: message/rfc822\r\n"
                           "Content-Disposition: attachment; filename=fwd.eml\r\n\r\n"
                           "Subject: in\r\n"
                           "\r\ninner",
                           "Content-Type: text/plain\r\n\r\nouter"}));
  EXPECT_EQ(Routes(*mess), (std::vector<std::string>{"[] container", "[1] save fwd.eml",
                                                      "[1.1] skip enclosed", "[2] plain"}));
}

TEST(Routing, AnEmptyTextPartDoesNotBlankAPaneThatHasABody) {
  auto mess = Parse(Mixed({"Content-Type: text/plain\r\n\r\nStuff",
                           "Content-Type: text/plain\r\n", "Content-Type: text/html\r\n\r\n<b>x",
                           "Content-Type: text/html\r\n"}));
  // The plain and the html body are tracked apart: part 2 is skipped because part 1 had text, part
  // 4 because part 3 had html.
  EXPECT_EQ(Routes(*mess), (std::vector<std::string>{"[] container", "[1] plain", "[2] skip",
                                                      "[3] html", "[4] skip"}));
}

TEST(Routing, ALaterBodyStillReplacesAnEmptyOne) {
  auto mess = Parse(Mixed({"Content-Type: text/plain\r\n", "Content-Type: text/plain\r\n\r\nB"}));
  // What counts is whether a body with content was already seen, not whether a plain part was.
  // Part 1 is empty, so part 2 is still routed to the pane.
  EXPECT_EQ(Routes(*mess),
            (std::vector<std::string>{"[] container", "[1] plain", "[2] plain"}));
}

TEST(Routing, SavedTextKeepsItsOwnCharsetWhileShownTextIsConverted) {
  const std::string cp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет"
  auto mess = Parse(Mixed({"Content-Type: text/plain; charset=windows-1251\r\n\r\n" + cp1251,
                           "Content-Type: text/plain; charset=windows-1251; name=a.txt\r\n\r\n" +
                               cp1251}));
  // Set before the router runs, because Next decodes the bodies and the charset has to be known by
  // then. Both parts get the same setting, so any difference below comes from their routes.
  for (TMimePart* p : {mess->RootPart->SubPart(0), mess->RootPart->SubPart(1)})
    p->OutputCharset = csUtf8;
  TPartRouter router(mess->RootPart.get());
  TRoutedPart routed;
  std::vector<std::string> bodies;
  // The root container is not decoded, so exactly the two text parts are collected, in tree order.
  while (router.Next(routed))
    if (routed.Decoded) bodies.push_back(routed.Part->DecodedBody.Data());
  ASSERT_EQ(bodies.size(), 2u);
  // Six Cyrillic letters take two bytes each in UTF-8, hence 12; only this prefix is compared, so
  // a line break added after the text does not matter.
  EXPECT_EQ(bodies[0].substr(0, 12), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
  // In windows-1251 each letter is one byte, so the saved file must begin with the same six bytes
  // that were sent.
  EXPECT_EQ(bodies[1].substr(0, 6), cp1251);
}

// The fixture directory has to be a string literal macro, because it is joined to "/mime/" at
// compile time.
std::unique_ptr<TMimeMess> ParseFixture(const char* name) {
  auto mess = std::make_unique<TMimeMess>();
  mess->SourceLines.LoadFromFile(std::string(KORVEL_FIXTURE_DIR "/mime/") + name);
  mess->ParseMessage();
  return mess;
}

// Each part carries "alpha CR LF beta CR LF" (one, "alpha CR LF beta CR LF" without the
// last break) in another transfer encoding, followed by the line break of the next
// delimiter: that break is never part of the file.
TEST(Routing, SavedBytesAreTheBytesSentInEveryEncoding) {
  auto mess = ParseFixture("saved-encodings.eml");
  std::vector<std::pair<std::string, std::string>> saved;
  TPartRouter router(mess->RootPart.get());
  TRoutedPart routed;
  while (router.Next(routed))
    if (routed.Route == TPartRoute::Save)
      saved.emplace_back(routed.SaveName, routed.Part->DecodedBody.Data());
  const std::string sent = "alpha\r\nbeta\r\n";
  // The whole list is compared, so a missing, extra or reordered file fails as well as a wrong
  // byte.
  EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{
                       {"7bit.txt", sent},
                       {"8bit.txt", sent},
                       {"binary.bin", sent},
                       {"qp.txt", sent},
                       {"qp-no-break.txt", sent},
                       {"base64.bin", sent},
                       {"uu.bin", sent}}));
  EXPECT_TRUE(mess->Warnings().empty());
}

// A first line of blanks and lines of control bytes inside the header: the structure
// behind them is read, and the attachment saved.
TEST(Routing, LinesOfBlanksInAHeaderDoNotEndIt) {
  auto mess = ParseFixture("blank-header-lines.eml");
  EXPECT_EQ(mess->HeaderInfo->SubjectText, "a header with lines of blanks");
  EXPECT_EQ(Routes(*mess), (std::vector<std::string>{"[] container", "[1] plain",
                                                      "[2] save data.bin"}));
  std::vector<std::string> codes;
  // Each warning becomes its code name and line number, with lines counted from 0: the blank first
  // line of the file gives "blank-header-line@0".
  for (const auto& w : mess->Warnings())
    codes.push_back(std::string(WarningCodeName(w.Code)) + "@" + std::to_string(w.Line));
  EXPECT_EQ(codes, (std::vector<std::string>{"blank-header-line@0", "blank-header-line@3",
                                             "blank-header-line@4"}));
}

// Bytes that are no mail, inside an attached message named as a file: the file is still
// the bytes sent, and the message is said to be none.
TEST(Routing, ANamedMessageThatIsNoMailIsStillSaved) {
  // The length is given because the data starts with a NUL and would otherwise end up as an empty
  // string. It must match the literal: 4 control bytes, 7 letters, a NUL, CR LF, 0x7f and a last
  // NUL make 16.
  const std::string binary("\x00\x01\x02\x03garbage\x00\r\n\x7f\x00", 16);
  auto mess = Parse(Mixed({"Content-Type: message/rfc822; name=odd.eml\r\n\r\n" + binary}));
  std::string saved;
  TPartRouter router(mess->RootPart.get());
  TRoutedPart routed;
  while (router.Next(routed))
    if (routed.Route == TPartRoute::Save) saved = routed.Part->DecodedBody.Data();
  // The line break inside the data stays, while the one that Mixed puts before the closing
  // delimiter is not part of the file.
  EXPECT_EQ(saved, binary);
  bool notMail = false;
  // The warning is filed under the message inside, path 1.1, and not under the part 1 that carries
  // it. Other warnings may be present, so the loop looks for this one instead of comparing the
  // list.
  for (const auto& w : mess->Warnings()) notMail |= w.Code == TWarningCode::NotMail && w.Path == "1.1";
  EXPECT_TRUE(notMail);
}

}  // namespace
}  // namespace korvel
