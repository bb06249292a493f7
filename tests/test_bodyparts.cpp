// The body as mail readers assemble it: which text parts the panes show, and how joined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/bodyparts.h"
#include "mime/mimemess.h"
#include "mime/partwalk.h"

namespace korvel {
namespace {

// Stands between two joined parts in the plain pane. It holds no line ends, so expectations add
// them: two parts read "body\r\n" + kRule + "\r\nfooter\r\n". The HTML pane uses an hr element
// instead.
const std::string kRule = "----------------------------------------";

// A copy of what the router's body holds, so it stays valid after the router and the message are
// gone. The two flags tell a pane that got no part from one that got an empty text.
struct TShown {
  bool hasPlain = false;
  std::string plain;
  bool hasHtml = false;
  std::string html;
  std::string htmlCharset;
};

// Routes the whole part tree and reads the body only afterwards. Reading earlier could give a text
// that a later part still replaces, as in an alternative, or extends, as in a mixed.
TShown Walk(TMimeMess& mess) {
  TPartRouter router(mess.RootPart.get());
  TRoutedPart routed;
  // The loop body is empty because only the effect of Next on the router's body matters here; the
  // routed parts themselves are not looked at.
  while (router.Next(routed)) {
  }
  const TBodyAssembler& body = router.Body();
  // Filled by position, so the order must follow the fields of TShown. Swapping the plain pair
  // with the HTML pair would still compile.
  return {body.HasPlain(), body.PlainText(), body.HasHtml(), body.HtmlText(), body.HtmlCharset()};
}

// Takes a whole message source, headers included, through parsing and routing. The message is
// local, which is why the result has to be a copy.
TShown Show(const std::string& text) {
  TMimeMess mess;
  mess.SourceLines.LoadFromText(text);
  // The walk below needs the part tree that parsing builds, and the output charset has to be set
  // on the parts before Walk assembles their text.
  mess.ParseMessage();
  // Shown text is in UTF-8 here, whatever the machine's locale.
  for (TPartWalk walk(mess.RootPart.get()); walk.Next();) walk.Part()->OutputCharset = csUtf8;
  return Walk(mess);
}

// Builds a multipart message or, since the result starts with its own headers, a part to nest in
// another one. A nested multipart needs a boundary of its own, as "A" inside "B" below. The params
// text is appended as it is, so it must bring its leading "; ". Each part must carry its headers
// and blank line.
std::string Multipart(const std::string& subtype, const std::vector<std::string>& parts,
                      const std::string& boundary = "B", const std::string& params = "") {
  std::string text =
      "Content-Type: multipart/" + subtype + "; boundary=" + boundary + params + "\r\n\r\n";
  // The CRLF after each part puts the next delimiter at the start of a line. The expected texts
  // end in CRLF too: Plain("body") is shown as "body\r\n".
  for (const auto& p : parts) text += "--" + boundary + "\r\n" + p + "\r\n";
  // The two hyphens after the boundary mark the closing delimiter, after which no part follows.
  return text + "--" + boundary + "--\r\n";
}

// The empty line ends the headers, so the body must follow it directly. The result serves both as
// a complete message and as one part for Multipart.
std::string Plain(const std::string& body) {
  return "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}
std::string Html(const std::string& body) {
  return "Content-Type: text/html; charset=utf-8\r\n\r\n" + body;
}

// One row of the table: the message source and what each pane must then hold. The first field only
// labels a failure.
struct BodyCase {
  const char* what;
  std::string message;
  std::string plain;  // the plain pane's text; "-" when the pane is left alone
  std::string html;   // the HTML pane's document; "-" when the pane is left alone
};

// Holds no state, since each case parses its own message. The parameterised cases run under the
// name Cases/BodyAssembly, so the plain TESTs further down can use BodyAssembly without sharing
// this fixture.
class BodyAssembly : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyAssembly, ShowsWhatAMailReaderShows) {
  const BodyCase& c = GetParam();
  const TShown shown = Show(c.message);
  // An untouched pane is compared as "-", so no case may expect a real text of just that one
  // character.
  EXPECT_EQ(shown.hasPlain ? shown.plain : "-", c.plain) << c.what;
  EXPECT_EQ(shown.hasHtml ? shown.html : "-", c.html) << c.what;
}

// In the case with p1, h1, p2, enriched text and an unknown type, p2 replaces p1, the enriched
// part replaces h1, and the unknown type changes neither pane. A plain part that follows an HTML
// part goes to both panes: raw after kRule in the plain one, escaped inside a pre element in the
// HTML one, where "a < b & c" becomes "a &lt; b &amp; c". A forwarded message brings From, Date
// and Subject but not To, and headers it lacks are left out, so one with only a subject gets a
// single line.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyAssembly,
    ::testing::Values(
        BodyCase{"a single plain message", Plain("just text\r\n"), "just text\r\n", "-"},
        BodyCase{"every inline text part of a mixed, in order",
                 Multipart("mixed", {Plain("body"),
                                     "Content-Type: application/pdf\r\n"
                                     "Content-Disposition: attachment; filename=a.pdf\r\n\r\n%PDF",
                                     Plain("footer")}),
                 "body\r\n" + kRule + "\r\nfooter\r\n", "-"},
        BodyCase{"named and attached text is saved, not shown",
                 Multipart("mixed", {Plain("body"),
                                     "Content-Type: text/plain; name=notes.txt\r\n\r\nnotes",
                                     "Content-Type: text/plain\r\n"
                                     "Content-Disposition: attachment\r\n\r\nlog"}),
                 "body\r\n", "-"},
        BodyCase{"an alternative fills each pane with its own kind",
                 Multipart("alternative", {Plain("p"), Html("<b>h</b>")}), "p\r\n",
                 "<b>h</b>\r\n"},
        BodyCase{"the last alternative of each kind",
                 Multipart("alternative", {Plain("p1"), Html("<i>h1</i>"), Plain("p2"),
                                           "Content-Type: text/enriched\r\n\r\n<bold>e</bold>",
                                           "Content-Type: application/x-other\r\n\r\nx"}),
                 "p2\r\n", "<bold>e</bold>\r\n"},
        BodyCase{"a plain part among HTML parts is preformatted",
                 Multipart("mixed", {Multipart("alternative", {Plain("p"), Html("<b>h</b>")}, "A"),
                                     Plain("a < b & c")}),
                 "p\r\n" + kRule + "\r\na < b & c\r\n",
                 "<b>h</b>\r\n<hr style=\"border:0;border-top:1px solid #ccc\">"
                 "<pre style=\"white-space:pre-wrap\">a &lt; b &amp; c\r\n</pre>"},
        BodyCase{"HTML parts one after another",
                 Multipart("mixed", {Html("<p>one</p>"), Html("<p>two</p>")}), "-",
                 "<p>one</p>\r\n<hr style=\"border:0;border-top:1px solid #ccc\"><p>two</p>\r\n"},
        BodyCase{"a related shows its first part without a start",
                 Multipart("related", {Html("<img src=cid:i>"),
                                       "Content-Type: image/png\r\nContent-ID: <i>\r\n\r\nx",
                                       Html("<p>not the root</p>")}),
                 "-", "<img src=cid:i>\r\n"},
        BodyCase{"a related shows the part its start names",
                 Multipart("related",
                           {Html("<p>not the root</p>"),
                            "Content-Type: text/html\r\nContent-ID: <root@x>\r\n\r\n<p>root</p>"},
                           "R", "; start=\"<root@x>\""),
                 "-", "<p>root</p>\r\n"},
        BodyCase{"a forwarded message follows under its From, Date and Subject",
                 Multipart("mixed", {Plain("see below"),
                                     "Content-Type: message/rfc822\r\n\r\n"
                                     "From: Bob <bob@example.org>\r\nTo: x@example.org\r\n"
                                     "Date: Mon, 2 Dec 2024 09:00:00 +0000\r\n"
                                     "Subject: =?utf-8?q?caf=C3=A9?=\r\n\r\nforwarded text"}),
                 "see below\r\n" + kRule +
                     "\r\nFrom: Bob <bob@example.org>\r\nDate: Mon, 2 Dec 2024 09:00:00 +0000\r\n"
                     "Subject: caf\xC3\xA9\r\n\r\nforwarded text\r\n",
                 "-"},
        BodyCase{"a forwarded message sent in Base64 counts too",
                 Multipart("mixed", {Plain("see below"),
                                     "Content-Type: message/rfc822\r\n"
                                     "Content-Transfer-Encoding: base64\r\n\r\n"
                                     "U3ViamVjdDogaW5uZXINCg0KaW5uZXIgdGV4dA0K"}),
                 "see below\r\n" + kRule + "\r\nSubject: inner\r\n\r\ninner text\r\n", "-"},
        BodyCase{"an attached message is not shown",
                 Multipart("mixed", {Plain("see attached"),
                                     "Content-Type: message/rfc822\r\n"
                                     "Content-Disposition: attachment\r\n\r\n"
                                     "Subject: inner\r\n\r\ninner text"}),
                 "see attached\r\n", "-"},
        BodyCase{"a forwarded HTML message in the HTML pane",
                 Multipart("mixed", {Html("<p>fwd</p>"),
                                     "Content-Type: message/rfc822\r\n\r\nSubject: a<b\r\n"
                                     "Content-Type: text/html\r\n\r\n<p>inner</p>"}),
                 "-",
                 "<p>fwd</p>\r\n<hr style=\"border:0;border-top:1px solid #ccc\">"
                 "<div style=\"color:#555;margin:0.5em 0\">Subject: a&lt;b<br></div><p>inner</p>\r\n"},
        BodyCase{"an empty part adds no separator",
                 Multipart("mixed", {Plain("one"), Plain(""), Plain("two")}),
                 "one\r\n" + kRule + "\r\ntwo\r\n", "-"}));

// The mailing-list message of the report: the body before the attachment and the footer
// after it both show.
TEST(BodyAssembly, MailingListFooterFollowsTheBody) {
  // Repeats the steps of Show because the source comes from a file and not from a string.
  TMimeMess mess;
  mess.SourceLines.LoadFromFile(KORVEL_FIXTURE_DIR "/mime/list-footer.eml");
  mess.ParseMessage();
  for (TPartWalk walk(mess.RootPart.get()); walk.Next();) walk.Part()->OutputCharset = csUtf8;
  const TShown shown = Walk(mess);
  EXPECT_TRUE(shown.hasPlain);
  // The body ends with an empty line of its own before the rule. The row of underscores after the
  // rule is text of the footer part, not a separator added while joining.
  EXPECT_EQ(shown.plain, "Hello, this is the actual message body.\r\n\r\n" + kRule +
                             "\r\n_______________________________________________\r\n"
                             "list mailing list\r\nhttps://lists.example.org/listinfo/list\r\n"
                             "\r\n");
  EXPECT_FALSE(shown.hasHtml);
}

// One HTML part alone keeps its own bytes and its own charset declaration; joined parts
// are one document in UTF-8.
TEST(BodyAssembly, HtmlCharsetOfOnePartAndOfSeveral) {
  // The charset is declared twice, in the part header and in the meta element, and the byte E9 is
  // "é" in that charset.
  const std::string declared =
      "Content-Type: text/html; charset=iso-8859-1\r\n\r\n"
      "<meta charset=\"iso-8859-1\"><p>caf\xE9</p>";
  // The multipart has a single part, so nothing is joined and the byte E9 stays, although Show
  // asks for UTF-8 output. The empty charset goes with a document whose bytes were left as they
  // came.
  TShown one = Show(Multipart("mixed", {declared}));
  EXPECT_EQ(one.html, "<meta charset=\"iso-8859-1\"><p>caf\xE9</p>\r\n");
  EXPECT_EQ(one.htmlCharset, "");
  // The extra plain part forces a join, so the HTML is converted as well: E9 becomes the two bytes
  // C3 A9 and the document is reported as UTF-8.
  TShown two = Show(Multipart("mixed", {declared, Plain("x")}));
  // Looks only for the converted paragraph, so the test does not fix how the rest of the joined
  // document is written.
  EXPECT_NE(two.html.find("<p>caf\xC3\xA9</p>"), std::string::npos) << two.html;
  EXPECT_EQ(two.htmlCharset, "UTF-8");
}

}  // namespace
}  // namespace korvel
