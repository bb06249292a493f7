// One MIME part: its fields and sub-part list, header decoding, decomposition of
// multipart and encapsulated bodies, and body decoding with charset conversion.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "mime/mimepart.h"

namespace korvel {
namespace {

// One entry per argument, kept exactly as written, trailing blanks included. Many cases below
// depend on which lines keep such blanks.
TLineList Lines(std::initializer_list<std::string_view> lines) {
  TLineList list;
  for (auto l : lines) list.Add(l);
  return list;
}

// Puts the lines and the limit in place before splitting, because the limit is consulted while the
// tree is built; -1 means no limit. The caller owns the root and through it the whole tree.
std::unique_ptr<TMimePart> Split(std::initializer_list<std::string_view> lines,
                                 int nestingLimit = -1) {
  auto part = std::make_unique<TMimePart>();
  part->NestingLimit = nestingLimit;
  part->PartLines = Lines(lines);
  part->SplitIntoParts();
  return part;
}

// ---- the object and its sub-part list ------------------------------------------------

TEST(MimePartObject, StartsWithItsDefaults) {
  // The type name is empty before any header is read, yet the kind is already text. The declared
  // charset starts at the ISO-8859-1 fallback, while the assumed and the output charset follow the
  // system.
  TMimePart part;
  EXPECT_EQ(part.MediaType, "");
  EXPECT_EQ(part.PrimaryKind, pkText);
  EXPECT_EQ(part.TransferKind, tk7Bit);
  EXPECT_EQ(part.AssumedCharset, CharsetToName(SystemCharset()));
  EXPECT_EQ(part.DeclaredCharset, csIso8859_1);
  EXPECT_EQ(part.OutputCharset, SystemCharset());
  EXPECT_EQ(part.NestingLevel, 0);
  EXPECT_EQ(part.NestingLimit, -1);
  EXPECT_TRUE(part.TranscodeText);
  EXPECT_FALSE(part.TranscodeHtmlAlways);
  EXPECT_FALSE(part.ContainsUuBegin);
  EXPECT_EQ(part.SubPartCount(), 0);
  // An index without a part gives a null pointer, so callers can ask first and test the result.
  EXPECT_EQ(part.SubPart(0), nullptr);
}

TEST(MimePartObject, SubPartOutsideTheListIsNoPart) {
  auto part = Split({"Content-Type: multipart/mixed; boundary=b", "", "--b", "a", "--b",
                     "b", "--b--"});
  // Indexes past the end and negative ones both give null, and the count checked again at the end
  // shows that asking adds nothing to the list.
  ASSERT_EQ(part->SubPartCount(), 2);
  EXPECT_NE(part->SubPart(1), nullptr);
  EXPECT_EQ(part->SubPart(2), nullptr);
  EXPECT_EQ(part->SubPart(-1), nullptr);
  EXPECT_EQ(part->SubPartCount(), 2);
}

TEST(MimePartObject, NewSubPartInheritsOnlyAssumedCharsetAndNesting) {
  TMimePart parent;
  parent.AssumedCharset = "KOI8-R";
  parent.NestingLevel = 4;
  parent.NestingLimit = 9;
  parent.AssignCharset("UTF-8");
  parent.OutputCharset = csCp866;
  // The new part is entered in the list of its parent, so the returned pointer and SubPart(0) are
  // the same object. Its level is one more than the parent's (4 gives 5) and the limit is copied.
  // The declared and output charsets set above stay behind, so a caller who wants another output
  // charset must set it on the sub-part too.
  TMimePart* sub = parent.NewSubPart();
  ASSERT_EQ(parent.SubPart(0), sub);
  EXPECT_EQ(sub->AssumedCharset, "KOI8-R");
  EXPECT_EQ(sub->NestingLevel, 5);
  EXPECT_EQ(sub->NestingLimit, 9);
  EXPECT_EQ(sub->DeclaredCharset, csIso8859_1);
  EXPECT_EQ(sub->OutputCharset, SystemCharset());
  EXPECT_TRUE(sub->PartLines.Empty());
}

TEST(MimePartObject, MayNestOnlyBelowTheLimitOrWithoutOne) {
  struct TCase {
    int Level, Limit;
    bool Expected;
  };
  // Nesting is allowed when the level is below the limit. Only -1 switches the limit off; another
  // negative value such as -2 is an ordinary limit that no level is below, so nothing may nest.
  const TCase cases[] = {{0, -1, true}, {5000, -1, true}, {0, 0, false}, {0, 1, true},
                         {1, 1, false}, {2, 1, false},    {0, -2, false}, {3, -5, false}};
  for (const auto& c : cases) {
    TMimePart part;
    part.NestingLevel = c.Level;
    part.NestingLimit = c.Limit;
    EXPECT_EQ(part.MayNest(), c.Expected) << c.Level << " / " << c.Limit;
  }
}

TEST(MimePartObject, ResetKeepsLinesCharsetNameAndNesting) {
  auto part = Split({"Content-Type: multipart/mixed; boundary=b",
                     "Content-Transfer-Encoding: 8bit", "Content-ID: <x>", "",
                     "pre", "--b", "a", "--b--", "post"});
  // These values are changed after the split so that each differs from its default. That way the
  // checks can tell a field that Reset keeps from one it sets back.
  part->AssumedCharset = "KOI8-R";
  part->NestingLevel = 3;
  part->NestingLimit = 7;
  part->TranscodeText = false;
  part->TranscodeHtmlAlways = true;
  part->OutputCharset = csCp866;
  part->DecodedBody.Write("left over");
  // A copy taken before Reset, since the lines are the source from which the tree can be rebuilt
  // and must survive it unchanged.
  const TLineList lines = part->PartLines;

  part->Reset();
  EXPECT_EQ(part->PartLines, lines);
  EXPECT_EQ(part->AssumedCharset, "KOI8-R");
  EXPECT_EQ(part->NestingLevel, 3);
  EXPECT_EQ(part->NestingLimit, 7);
  // One check for six texts: the sum is empty only when all six are.
  EXPECT_EQ(part->MediaType + part->MediaSubtype + part->TransferEncoding +
                part->DeclaredCharsetName + part->PartId + part->BoundaryValue,
            "");
  EXPECT_EQ(part->PrimaryKind, pkText);
  EXPECT_EQ(part->TransferKind, tk7Bit);
  EXPECT_EQ(part->OutputCharset, SystemCharset());
  EXPECT_TRUE(part->TranscodeText);
  EXPECT_FALSE(part->TranscodeHtmlAlways);
  EXPECT_TRUE(part->HeaderLines.Empty());
  EXPECT_TRUE(part->PreambleLines.Empty());
  EXPECT_TRUE(part->EpilogueLines.Empty());
  EXPECT_EQ(part->DecodedBody.Size(), 0u);
  EXPECT_EQ(part->SubPartCount(), 0);

  // The kept lines rebuild the same tree.
  part->SplitIntoParts();
  ASSERT_EQ(part->SubPartCount(), 1);
  // Level 4 comes from the kept level 3 of the parent plus one, so the kept settings really reach
  // the new tree.
  EXPECT_EQ(part->SubPart(0)->NestingLevel, 4);
  EXPECT_EQ(part->SubPart(0)->AssumedCharset, "KOI8-R");
  EXPECT_EQ(part->PreambleLines, Lines({"pre"}));
}

// ---- classification and header decoding ---------------------------------------------

TEST(MimePartHeader, ClassifiesMediaTypesByPrefix) {
  struct TCase {
    const char* Value;
    TPrimaryKind Kind;
  };
  // Only the beginning is compared, in any letter case and without trimming: "TEXTUAL" is text,
  // while " TEXT" and the too short "TEX" are not. An empty value gives pkOther, although a new
  // part starts as text. The value is stored as passed in, so putting it in upper case is left to
  // the header parser.
  const TCase cases[] = {
      {"TEXT", pkText},         {"text", pkText},       {"TEXTUAL", pkText},
      {"MULTIPART", pkMultipart}, {"multipartx", pkMultipart},
      {"Message", pkMessage},   {"APPLICATION", pkOther}, {"IMAGE", pkOther},
      {"", pkOther},            {" TEXT", pkOther},     {"TEX", pkOther},
  };
  for (const auto& c : cases) {
    TMimePart part;
    part.ClassifyMediaType(c.Value);
    EXPECT_EQ(part.MediaType, c.Value);
    EXPECT_EQ(part.PrimaryKind, c.Kind) << c.Value;
  }
}

TEST(MimePartHeader, ClassifiesTransferEncodingsByPrefix) {
  struct TCase {
    const char* Value;
    TTransferKind Kind;
  };
  // Also a comparison of the beginning, with tk7Bit as the answer for whatever is not known,
  // including an empty value. The uuencode forms count with and without "x-". A leading blank
  // prevents a match, so the header parser has to trim first; its own table has a field with extra
  // blanks that still gives BASE64.
  const TCase cases[] = {
      {"7BIT", tk7Bit},      {"BINARY", tk7Bit},     {"", tk7Bit},
      {"8bit", tk8Bit},      {"8BITS", tk8Bit},      {"quoted-printable", tkQuotedPrintable},
      {"Base64", tkBase64},  {"BASE64x", tkBase64},  {"X-UUENCODE", tkUu},
      {"x-uue", tkUu},       {"UUENCODE", tkUu},     {"uuencode", tkUu},
      {"x-xxencode", tkXx},
      {" BASE64", tk7Bit},   {"7-bit", tk7Bit},
  };
  for (const auto& c : cases) {
    TMimePart part;
    part.ClassifyTransferEncoding(c.Value);
    EXPECT_EQ(part.TransferEncoding, c.Value);
    EXPECT_EQ(part.TransferKind, c.Kind) << c.Value;
  }
}

// One row of the header table: the field lines to parse and what the part must hold afterwards.
struct THeaderCase {
  std::vector<std::string> Header;
  std::string MediaType, MediaSubtype;
  TPrimaryKind Kind;
  std::string Encoding;
  TTransferKind Transfer;
};

TEST(MimePartHeader, MediaTypeSubtypeAndEncoding) {
  // Defaults are written in lower case ("text", "plain") while values read from a field are put in
  // upper case, so the spelling shows where a value came from. A type without a slash has an empty
  // subtype, and "Content-Type :" is not taken as the field at all. When a field occurs twice the
  // later one counts, for the type as well as the encoding. Without an encoding field the part is
  // 8BIT.
  const THeaderCase cases[] = {
      {{}, "text", "plain", pkText, "8BIT", tk8Bit},
      {{"Content-Type: text/html; charset=utf-8"}, "TEXT", "HTML", pkText, "8BIT", tk8Bit},
      {{"content-type:Application"}, "APPLICATION", "", pkOther, "8BIT", tk8Bit},
      {{"Content-Type : text/html"}, "text", "plain", pkText, "8BIT", tk8Bit},
      {{"Content-Type: text/text"}, "TEXT", "TEXT", pkText, "8BIT", tk8Bit},
      {{"Content-Type:  Image / PNG ; name=a"}, "IMAGE", "PNG", pkOther, "8BIT", tk8Bit},
      {{"Content-Type: message/rfc822"}, "MESSAGE", "RFC822", pkMessage, "8BIT", tk8Bit},
      {{"Content-Transfer-Encoding: binary"}, "text", "plain", pkText, "BINARY", tk7Bit},
      {{"Content-Transfer-Encoding:  base64 "}, "text", "plain", pkText, "BASE64", tkBase64},
      {{"Content-Transfer-Encoding: x-uuencode"}, "text", "plain", pkText, "X-UUENCODE", tkUu},
      {{"Content-Transfer-Encoding: base64", "Content-Transfer-Encoding: quoted-printable"},
       "text", "plain", pkText, "QUOTED-PRINTABLE", tkQuotedPrintable},
      {{"Content-Type: image/gif", "Content-Type: text/calendar"},
       "TEXT", "CALENDAR", pkText, "8BIT", tk8Bit},
  };
  for (const auto& c : cases) {
    TMimePart part;
    // HeaderLines is filled directly, which bypasses the unfolding done by SplitIntoParts, so each
    // entry must already be a complete field.
    for (const auto& l : c.Header) part.HeaderLines.Add(l);
    part.ParsePartHeader();
    const std::string where = c.Header.empty() ? "(none)" : c.Header[0];
    EXPECT_EQ(part.MediaType, c.MediaType) << where;
    EXPECT_EQ(part.MediaSubtype, c.MediaSubtype) << where;
    EXPECT_EQ(part.PrimaryKind, c.Kind) << where;
    EXPECT_EQ(part.TransferEncoding, c.Encoding) << where;
    EXPECT_EQ(part.TransferKind, c.Transfer) << where;
  }
}

TEST(MimePartHeader, DescriptionDispositionIdAndBoundaryKeepTheirCase) {
  TMimePart part;
  // The boundary must keep its case because delimiter lines are compared exactly, and the
  // semicolon inside the quotes does not end it. The description is trimmed but otherwise left
  // alone. The disposition is a keyword, so it is cut at the blank and put in upper case.
  part.HeaderLines = Lines({"Content-Type: multipart/mixed; BOUNDARY=\"AbC;d\"",
                            "Content-Description:   Quarterly Report  ",
                            "Content-Disposition: Inline ; filename=x",
                            "Content-ID: <Part.1@Example>"});
  part.ParsePartHeader();
  EXPECT_EQ(part.BoundaryValue, "AbC;d");
  EXPECT_EQ(part.PartDescription, "Quarterly Report");
  EXPECT_EQ(part.DispositionType, "INLINE");
  EXPECT_EQ(part.PartId, "<Part.1@Example>");

  // A multipart without the parameter is no error: the value stays empty and the split then works
  // with two bare hyphens.
  TMimePart noBoundary;
  noBoundary.HeaderLines = Lines({"Content-Type: multipart/mixed"});
  noBoundary.ParsePartHeader();
  EXPECT_EQ(noBoundary.BoundaryValue, "");
}

TEST(MimePartHeader, CharsetRules) {
  struct TCase {
    std::vector<std::string> Header;
    std::string Name;
    TCharsetCode Code;
  };
  // The name and the code are checked separately, since a name that no table knows is kept for
  // display while its code falls back to ISO-8859-1.
  const TCase cases[] = {
      // Without a charset parameter the assumed charset stands.
      {{}, "KOI8-R", csKoi8R},
      {{"Content-Type: text/plain"}, "KOI8-R", csKoi8R},
      {{"Content-Type: text/plain; charset=\"iso-8859-2\""}, "ISO-8859-2", csIso8859_2},
      {{"Content-Type: TEXT/PLAIN; CHARSET = windows-1251"}, "WINDOWS-1251", csWindows1251},
      // An earlier field's charset survives a later field without one.
      {{"Content-Type: text/plain; charset=utf-8", "Content-Type: text/html"}, "UTF-8", csUtf8},
      // Only text parts read the parameter.
      {{"Content-Type: application/pdf; charset=utf-8"}, "KOI8-R", csKoi8R},
      {{"Content-Type: multipart/mixed; charset=utf-8; boundary=x"}, "KOI8-R", csKoi8R},
      // Names no table holds are read as ISO-8859-1, the name is kept.
      {{"Content-Type: text/plain; charset=x-no-such"}, "X-NO-SUCH", csIso8859_1},
  };
  for (const auto& c : cases) {
    TMimePart part;
    // KOI8-R differs from the fallback, so a result that came from the assumed charset cannot be
    // mistaken for one that came from the fallback.
    part.AssumedCharset = "KOI8-R";
    for (const auto& l : c.Header) part.HeaderLines.Add(l);
    part.ParsePartHeader();
    const std::string where = c.Header.empty() ? "(none)" : c.Header.back();
    EXPECT_EQ(part.DeclaredCharsetName, c.Name) << where;
    EXPECT_EQ(part.DeclaredCharset, c.Code) << where;
  }

  TMimePart part;
  part.AssignCharset("UTF-8");
  // An empty name is ignored, which is why a field without a charset leaves the earlier choice
  // standing.
  part.AssignCharset("");
  EXPECT_EQ(part.DeclaredCharsetName, "UTF-8");
  EXPECT_EQ(part.DeclaredCharset, csUtf8);
}

TEST(MimePartHeader, FileNames) {
  struct TCase {
    std::vector<std::string> Header;
    std::string Expected;
  };
  // The filename of the disposition goes before the name of the type, and a filename parameter on
  // Content-Type is not read. Directories are cut at a slash, a backslash or a colon, so "c:a.txt"
  // gives "a.txt" and "dir/" leaves nothing. The cut has to follow the decoding, because =2F turns
  // into a slash only then.
  const TCase cases[] = {
      {{"Content-Type: text/plain; name=b.txt",
        "Content-Disposition: attachment; filename=a.txt"}, "a.txt"},
      {{"Content-Type: text/plain; name=b.txt", "Content-Disposition: attachment"}, "b.txt"},
      {{"Content-Type: application/pdf; name=\"r e p.pdf\""}, "r e p.pdf"},
      {{"Content-Type: application/pdf; filename=x.pdf"}, ""},
      {{"Content-Disposition: attachment; filename=\"C:\\dir\\a.txt\""}, "a.txt"},
      {{"Content-Disposition: attachment; filename=dir/a.txt"}, "a.txt"},
      {{"Content-Disposition: attachment; filename=c:a.txt"}, "a.txt"},
      {{"Content-Disposition: attachment; filename=\"../../etc/passwd\""}, "passwd"},
      {{"Content-Disposition: attachment; filename=\"dir/\""}, ""},
      // A path hidden in an encoded word is cut after decoding.
      {{"Content-Disposition: attachment; filename=\"=?utf-8?Q?..=2F..=2Fevil.sh?=\""},
       "evil.sh"},
      {{"Content-Type: application/pdf; name==?utf-8?B?VGhpcyBpcyBhIHRlc3QucGRm?="},
       "This is a test.pdf"},
      // A message part is named like any other part; a multipart is not.
      {{"Content-Type: message/rfc822; name=m.eml"}, "m.eml"},
      {{"Content-Type: message/rfc822; name=m.eml",
        "Content-Disposition: attachment; filename=fwd.eml"}, "fwd.eml"},
      {{"Content-Type: multipart/mixed; boundary=x; name=m.txt"}, ""},
  };
  for (const auto& c : cases) {
    TMimePart part;
    for (const auto& l : c.Header) part.HeaderLines.Add(l);
    part.ParsePartHeader();
    EXPECT_EQ(part.PartFileName, c.Expected) << c.Header.back();
  }
}

TEST(MimePartHeader, EncodedFileNameIsConvertedIntoTheOutputCharset) {
  TMimePart part;
  // The name is converted while the header is parsed, so the output charset has to be set before
  // that call. Here the byte E9 becomes C3 A9.
  part.OutputCharset = csUtf8;
  part.HeaderLines =
      Lines({"Content-Disposition: attachment; filename=\"=?iso-8859-1?Q?caf=E9.txt?=\""});
  part.ParsePartHeader();
  EXPECT_EQ(part.PartFileName, "caf\xC3\xA9.txt");
}

TEST(MimePartHeader, ExtendedParameters) {
  struct TCase {
    const char* What;
    std::vector<std::string> Header;
    std::string FileName, Boundary, Charset;
  };
  // An extended value has the form charset'language'text with percent escapes. Numbered pieces are
  // put in order before the charset is applied: in the second case %C3 and %A9 stand in different
  // pieces and make one letter only when joined. An empty charset, as in ''c.txt, is accepted.
  // What looks like an encoded word after the escapes are resolved is left as plain text.
  const TCase cases[] = {
      {"a name from its own charset into the output one",
       {"Content-Type: application/pdf; name*=iso-8859-1'fr'caf%E9.pdf"}, "caf\xC3\xA9.pdf", "",
       ""},
      {"continued, in any order",
       {"Content-Disposition: attachment; filename*1*=%A9.txt; filename*0*=UTF-8''%C3"},
       "\xC3\xA9.txt", "", ""},
      {"the extended disposition name wins over the type's name",
       {"Content-Type: text/plain; name=b.txt",
        "Content-Disposition: attachment; filename=a.txt; filename*=''c.txt"},
       "c.txt", "", ""},
      {"a path is cut after decoding",
       {"Content-Disposition: attachment; filename*=''..%2F..%2Fevil.sh"}, "evil.sh", "", ""},
      {"an extended value holds no encoded words",
       {"Content-Disposition: attachment; filename*=''%3D%3Futf-8%3FQ%3Fx%3F%3D"},
       "=?utf-8?Q?x?=", "", ""},
      {"boundary in pieces", {"Content-Type: multipart/mixed; boundary*0=\"a b\"; boundary*1=c"},
       "", "a bc", ""},
      {"charset", {"Content-Type: text/plain; charset*=''koi8-r"}, "", "", "KOI8-R"},
  };
  for (const auto& c : cases) {
    TMimePart part;
    part.OutputCharset = csUtf8;
    // With no assumed charset, the name stays empty unless the header supplies one, so the
    // expected column shows just what the parameter gave.
    part.AssumedCharset = "";
    for (const auto& l : c.Header) part.HeaderLines.Add(l);
    part.ParsePartHeader();
    EXPECT_EQ(part.PartFileName, c.FileName) << c.What;
    EXPECT_EQ(part.BoundaryValue, c.Boundary) << c.What;
    EXPECT_EQ(part.DeclaredCharsetName, c.Charset) << c.What;
  }
}

// ---- decomposition -------------------------------------------------------------------

TEST(MimePartSplit, TextPartAndPartWithoutHeader) {
  // The first blank line ends the header and belongs to neither list.
  auto text = Split({"Content-Type: text/plain", "", "Hello"});
  EXPECT_EQ(text->HeaderLines, Lines({"Content-Type: text/plain"}));
  EXPECT_EQ(text->BodyLines, Lines({"Hello"}));
  EXPECT_EQ(text->SubPartCount(), 0);

  // A blank first line means no header, so the Content-Type line after it is body text and the
  // subtype stays the default. The second blank line is ordinary body.
  auto bare = Split({"", "Content-Type: text/html", "", "body  "});
  EXPECT_TRUE(bare->HeaderLines.Empty());
  EXPECT_EQ(bare->MediaSubtype, "plain");
  EXPECT_EQ(bare->BodyLines, Lines({"Content-Type: text/html", "", "body  "}));

  // The header is stored unfolded, the tab replaced by one space. The charset stands on the
  // continuation line, so it can be found only because joining comes before parsing.
  auto folded = Split({"Content-Type: text/plain;", "\tcharset=koi8-r", "Subject: x", "", "b"});
  EXPECT_EQ(folded->HeaderLines, Lines({"Content-Type: text/plain; charset=koi8-r", "Subject: x"}));
  EXPECT_EQ(folded->DeclaredCharset, csKoi8R);
}

TEST(MimePartSplit, PreambleBodyPartsAndEpilogue) {
  // The body of a multipart is divided into preamble, sub-parts and epilogue. Epilogue lines lose
  // their trailing blanks while lines of the sub-parts keep them, since those may be content. Once
  // sub-parts exist the multipart itself has no body lines.
  auto part = Split({"Content-Type: multipart/mixed; boundary=B", "",
                     "This is a multi-part message", "--B", "Content-Type: text/plain", "",
                     "one  ", "", "--B", "", "two", "--B--", "epilogue  ", "  more"});
  EXPECT_EQ(part->PreambleLines, Lines({"This is a multi-part message"}));
  ASSERT_EQ(part->SubPartCount(), 2);
  // Body-part lines stay as they are; the empty line before a delimiter stays too.
  EXPECT_EQ(part->SubPart(0)->PartLines, Lines({"Content-Type: text/plain", "", "one  ", ""}));
  EXPECT_EQ(part->SubPart(0)->BodyLines, Lines({"one  ", ""}));
  EXPECT_EQ(part->SubPart(1)->PartLines, Lines({"", "two"}));
  EXPECT_EQ(part->SubPart(1)->BodyLines, Lines({"two"}));
  EXPECT_EQ(part->EpilogueLines, Lines({"epilogue", "  more"}));
  EXPECT_TRUE(part->BodyLines.Empty());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(part->SubPart(i)->NestingLevel, 1);
}

TEST(MimePartSplit, DelimiterLines) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Body;  // after the header naming boundary "B"
    std::vector<std::vector<std::string>> SubParts;
    std::vector<std::string> Preamble, Epilogue;
  };
  // A delimiter is two hyphens and the boundary in the same letter case, two more hyphens if it
  // closes, and then nothing but blanks or tabs. "--Bxyz" and "--B--x" are therefore content.
  // Delimiters in a row open no empty part, yet an opening delimiter as the very last line gives
  // one part without lines. Without a closing delimiter the last part runs to the end.
  const TCase cases[] = {
      {"opening delimiter with trailing blanks", {"--B \t", "a", "--B--"}, {{"a"}}, {}, {}},
      {"closing delimiter with trailing blanks closes",
       {"--B", "a", "--B-- \t", "b", "c"}, {{"a"}}, {}, {"b", "c"}},
      {"transport padding after a delimiter", {"--B", "x", "--B \t", "y", "--B--"},
       {{"x"}, {"y"}}, {}, {}},
      {"a longer token that begins with the boundary is no delimiter",
       {"--B", "x", "--Bxyz", "y", "--B_alt--", "--B--", "e"}, {{"x", "--Bxyz", "y", "--B_alt--"}},
       {}, {"e"}},
      {"another letter case is no delimiter",
       {"--b", "--B", "x", "--b--", "--B--"}, {{"x", "--b--"}}, {"--b"}, {}},
      {"text after the closing hyphens is no delimiter",
       {"--B", "x", "--B--x", "y", "--B--"}, {{"x", "--B--x", "y"}}, {}, {}},
      {"no closing delimiter", {"--B", "x", "--B", "y", "z"}, {{"x"}, {"y", "z"}}, {}, {}},
      {"two delimiters in a row make no part", {"--B", "--B", "x", "--B", "--B", "--B--"},
       {{"x"}}, {}, {}},
      {"no delimiter at all: no body parts", {"a", "b"}, {}, {"a", "b"}, {}},
      {"only a closing delimiter: no body parts", {"pre", "--B--", "epi"}, {}, {"pre"},
       {"epi"}},
      {"opening delimiter is the last line", {"pre", "--B"}, {{}}, {"pre"}, {}},
      {"nothing after the header", {}, {}, {}, {}},
      {"a delimiter line right before the end", {"--B", "x", "--B"}, {{"x"}}, {}, {}},
  };
  for (const auto& c : cases) {
    auto part = std::make_unique<TMimePart>();
    part->PartLines.Add("Content-Type: multipart/mixed; boundary=\"B\"");
    part->PartLines.Add("");
    for (const auto& l : c.Body) part->PartLines.Add(l);
    part->SplitIntoParts();
    // An ASSERT, because the loop below follows the pointer from SubPart(i), which is null beyond
    // the count.
    ASSERT_EQ(part->SubPartCount(), static_cast<int>(c.SubParts.size())) << c.Name;
    for (std::size_t i = 0; i < c.SubParts.size(); ++i) {
      TLineList expected;
      for (const auto& l : c.SubParts[i]) expected.Add(l);
      EXPECT_EQ(part->SubPart(static_cast<int>(i))->PartLines, expected) << c.Name << " #" << i;
    }
    TLineList preamble, epilogue;
    for (const auto& l : c.Preamble) preamble.Add(l);
    for (const auto& l : c.Epilogue) epilogue.Add(l);
    EXPECT_EQ(part->PreambleLines, preamble) << c.Name;
    EXPECT_EQ(part->EpilogueLines, epilogue) << c.Name;
  }
}

TEST(MimePartSplit, EmptySubPartHasTheDefaults) {
  // An opening delimiter that is the last line opens a part with no lines.
  auto part = Split({"Content-Type: multipart/mixed; boundary=B", "", "--B"});
  // The type is "text" rather than empty, which shows that even a part without lines goes through
  // header parsing.
  ASSERT_EQ(part->SubPartCount(), 1);
  const TMimePart* sub = part->SubPart(0);
  EXPECT_EQ(sub->MediaType, "text");
  EXPECT_EQ(sub->MediaSubtype, "plain");
  EXPECT_TRUE(sub->PartLines.Empty());
  EXPECT_TRUE(sub->BodyLines.Empty());
}

TEST(MimePartSplit, EmptyBoundaryUsesTwoHyphens) {
  // With an empty boundary the delimiter is "--" and the closing one "----". "--  " opens because
  // only blanks follow, while "--x" has more text and stays content.
  auto part = Split({"Content-Type: multipart/mixed", "", "pre", "--  ", "a", "--x", "b",
                     "----", "epi"});
  EXPECT_EQ(part->PreambleLines, Lines({"pre"}));
  ASSERT_EQ(part->SubPartCount(), 1);
  EXPECT_EQ(part->SubPart(0)->PartLines, Lines({"a", "--x", "b"}));
  EXPECT_EQ(part->EpilogueLines, Lines({"epi"}));
}

TEST(MimePartSplit, NestedBoundaryThatBeginsWithTheOuterOneStaysInside) {
  // The outer boundary B is the beginning of the inner B1. On "--B1" the outer level sees a "1"
  // after its boundary and passes the line on, so the inner part receives its own delimiters
  // intact.
  auto part = Split({"Content-Type: multipart/mixed; boundary=B", "", "--B",
                     "Content-Type: multipart/alternative; boundary=B1", "", "--B1", "x",
                     "--B1--", "--B--"});
  ASSERT_EQ(part->SubPartCount(), 1);
  const TMimePart* inner = part->SubPart(0);
  EXPECT_EQ(inner->PrimaryKind, pkMultipart);
  ASSERT_EQ(inner->SubPartCount(), 1);
  EXPECT_EQ(inner->SubPart(0)->PartLines, Lines({"x"}));
}

TEST(MimePartSplit, EncapsulatedMessage) {
  // The first blank line ends the header of the enclosing part; the next two, one empty and one of
  // blanks, are the ones skipped before the inner message starts. Blank lines further on stay, as
  // the last line of the inner body shows.
  auto part = Split({"Content-Type: message/rfc822", "", "", "   ", "Subject: inner  ",
                     "Content-Type: text/plain", "", "inner body \t", "  "});
  ASSERT_EQ(part->SubPartCount(), 1);
  const TMimePart* sub = part->SubPart(0);
  // Leading blank lines are skipped; the lines keep their trailing blanks (format=flowed
  // depends on them), and the part's own body is the whole encapsulated message.
  const TLineList message =
      Lines({"Subject: inner  ", "Content-Type: text/plain", "", "inner body \t", "  "});
  EXPECT_EQ(sub->PartLines, message);
  EXPECT_EQ(part->BodyLines, message);
  EXPECT_EQ(sub->BodyLines, Lines({"inner body \t", "  "}));
  EXPECT_EQ(sub->NestingLevel, 1);
}

TEST(MimePartSplit, NestedTreeFromAFixture) {
  auto part = std::make_unique<TMimePart>();
  // The directory is a string literal supplied by the build and joined to the file name by the
  // compiler.
  part->PartLines.LoadFromFile(KORVEL_FIXTURE_DIR "/mime/nested.eml");
  part->SplitIntoParts();

  EXPECT_EQ(part->PrimaryKind, pkMultipart);
  EXPECT_EQ(part->PreambleLines, Lines({"Preamble for old readers."}));
  EXPECT_EQ(part->EpilogueLines, Lines({"Epilogue."}));
  ASSERT_EQ(part->SubPartCount(), 3);

  TMimePart* text = part->SubPart(0);
  TMimePart* message = part->SubPart(1);
  TMimePart* attachment = part->SubPart(2);
  EXPECT_EQ(text->DeclaredCharset, csIso8859_1);
  EXPECT_EQ(message->PrimaryKind, pkMessage);
  ASSERT_EQ(message->SubPartCount(), 1);
  TMimePart* inner = message->SubPart(0);
  // The enclosing part keeps the message text as its own body besides handing it to the sub-part,
  // unlike a multipart, whose body lines are empty after a split.
  EXPECT_EQ(message->BodyLines, inner->PartLines);
  EXPECT_EQ(inner->MediaSubtype, "ALTERNATIVE");
  EXPECT_EQ(inner->HeaderLines[0], "From: inner@example.org");
  ASSERT_EQ(inner->SubPartCount(), 2);
  EXPECT_EQ(inner->SubPart(0)->BodyLines, Lines({"plain inner   "}));
  EXPECT_EQ(attachment->PartFileName, "data.bin");
  EXPECT_EQ(attachment->DispositionType, "ATTACHMENT");

  // An attached message takes a level of its own: the enclosing part is at 1, the message in it at
  // 2 and the alternatives of that message at 3. Code that picks a limit has to count this extra
  // step.
  const std::vector<std::pair<const TMimePart*, int>> levels = {
      {part.get(), 0}, {text, 1}, {message, 1}, {attachment, 1}, {inner, 2},
      {inner->SubPart(0), 3}, {inner->SubPart(1), 3}};
  for (const auto& [p, level] : levels) {
    EXPECT_EQ(p->NestingLevel, level);
    EXPECT_EQ(p->NestingLimit, -1);
  }

  // Set on this part itself, since sub-parts start with the system charset whatever the root uses.
  text->OutputCharset = csUtf8;
  text->DecodeBody();
  // The line break before the delimiter is the delimiter's, whatever the encoding.
  EXPECT_EQ(text->DecodedBody.Data(), "See the message below, caf\xC3\xA9.");
  inner->SubPart(1)->DecodeBody();
  EXPECT_EQ(inner->SubPart(1)->DecodedBody.Data(), "<p>html inner</p>");
  attachment->DecodeBody();
  // The length is given because the data begins with a zero byte, at which a plain literal would
  // end.
  EXPECT_EQ(attachment->DecodedBody.Data(), std::string("\x00\x01\x02\xFF", 4));

  // Splitting again releases the old tree and builds the same one.
  part->SplitIntoParts();
  // The pointers taken above, such as text and inner, belonged to the old tree and must not be
  // used any more, so these checks fetch the parts anew. A count of 3 and not 6 shows that the
  // list was emptied first.
  ASSERT_EQ(part->SubPartCount(), 3);
  ASSERT_EQ(part->SubPart(1)->SubPartCount(), 1);
  EXPECT_EQ(part->SubPart(1)->SubPart(0)->SubPartCount(), 2);
}

TEST(MimePartSplit, SubPartWithoutCharsetTakesTheAssumedOneNotItsParents) {
  auto part = std::make_unique<TMimePart>();
  // Must be set before the split, because each sub-part copies the value when it is created. The
  // koi8-r of the first sub-part then has no effect on the second, which falls back to this name.
  part->AssumedCharset = "WINDOWS-1251";
  part->PartLines = Lines({"Content-Type: multipart/mixed; boundary=B", "", "--B",
                           "Content-Type: text/plain; charset=koi8-r", "", "a", "--B",
                           "Content-Type: text/plain", "", "b", "--B--"});
  part->SplitIntoParts();
  ASSERT_EQ(part->SubPartCount(), 2);
  EXPECT_EQ(part->SubPart(0)->DeclaredCharset, csKoi8R);
  EXPECT_EQ(part->SubPart(1)->DeclaredCharset, csWindows1251);
  EXPECT_EQ(part->SubPart(1)->DeclaredCharsetName, "WINDOWS-1251");
}

TEST(MimePartSplit, NestingLimitKeepsTheBodyWhole) {
  // At the limit the multipart is still divided into preamble, body and epilogue, but its body
  // stays in one piece. The opening delimiter is dropped, whereas later delimiters, the closing
  // one included, remain as body lines.
  auto root = Split({"Content-Type: multipart/mixed; boundary=B", "", "pre", "--B  ", "a",
                     "--B", "b", "--B--", "epi  "},
                    0);
  EXPECT_EQ(root->SubPartCount(), 0);
  EXPECT_EQ(root->PreambleLines, Lines({"pre"}));
  EXPECT_EQ(root->BodyLines, Lines({"a", "--B", "b", "--B--"}));
  EXPECT_EQ(root->EpilogueLines, Lines({"epi"}));

  // Without a closing delimiter the body runs to the last line, and the longer "--Bb" does not end
  // it.
  auto unclosed = Split({"Content-Type: multipart/mixed; boundary=B", "", "--B", "a",
                         "--Bb", "b"},
                        0);
  EXPECT_EQ(unclosed->BodyLines, Lines({"a", "--Bb", "b"}));
  // A closing delimiter with a trailing blank still ends the body and is kept there with that
  // blank, and what follows is the epilogue.
  auto padded = Split({"Content-Type: multipart/mixed; boundary=B", "", "--B", "a",
                       "--B-- ", "b"},
                      0);
  EXPECT_EQ(padded->BodyLines, Lines({"a", "--B-- "}));
  EXPECT_EQ(padded->EpilogueLines, Lines({"b"}));

  // An attached message at the limit keeps the blank line in front of it, which a split would have
  // skipped.
  auto message = Split({"Content-Type: message/rfc822", "", "", "Subject: x  ", "", "y"}, 0);
  EXPECT_EQ(message->SubPartCount(), 0);
  EXPECT_EQ(message->BodyLines, Lines({"", "Subject: x  ", "", "y"}));

  // A limit of 1: the root gets sub-parts, they get none.
  auto one = Split({"Content-Type: multipart/mixed; boundary=B", "", "--B",
                    "Content-Type: multipart/mixed; boundary=C", "", "--C", "x", "--C--",
                    "--B--"},
                   1);
  // The limit is handed down unchanged and the level grows: the root at 0 is below 1 and splits,
  // its sub-part at 1 is not and keeps "x" and "--C--" as its body.
  ASSERT_EQ(one->SubPartCount(), 1);
  EXPECT_EQ(one->SubPart(0)->NestingLimit, 1);
  EXPECT_EQ(one->SubPart(0)->SubPartCount(), 0);
  EXPECT_EQ(one->SubPart(0)->BodyLines, Lines({"x", "--C--"}));

  // Only -1 stands for no limit; -2 blocks the split just as 0 does.
  auto below = Split({"Content-Type: multipart/mixed; boundary=B", "", "--B", "x", "--B--"},
                     -2);
  EXPECT_EQ(below->SubPartCount(), 0);
  EXPECT_EQ(below->BodyLines, Lines({"x", "--B--"}));
}

// A big text notes its "begin" lines while it is split; a small one is read line by line:
// both must put the note on the part where the line stands.
TEST(MimePartSplit, UuBeginIsNotedWhereTheLineStands) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big text" : "small text");
    // A big text: loaded whole, with a long line of filler after the first blank line.
    auto make = [big](std::initializer_list<std::string_view> lines, int nestingLimit = -1) {
      // The small variant takes the list built line by line, the big one has to pass through
      // LoadFromText so that the list starts from one whole text.
      if (!big) return Split(lines, nestingLimit);
      std::string text;
      bool filled = false;
      for (const std::string_view line : lines) {
        text.append(line).append("\r\n");
        // The filler goes in once, after the first blank line. In a single text that is the start
        // of the body, in a multipart the preamble, so it does not disturb the header or the
        // delimiters.
        if (line.empty() && !filled) text += std::string(70000, 'x') + "\r\n";
        filled = filled || line.empty();
      }
      auto part = std::make_unique<TMimePart>();
      part->NestingLimit = nestingLimit;
      part->PartLines.LoadFromText(text);
      part->SplitIntoParts();
      return part;
    };
    auto text = make({"Content-Type: text/plain", "", "see attached", "begin 644 file.zip",
                      "M", "end"});
    EXPECT_TRUE(text->ContainsUuBegin);

    auto inSub = make({"Content-Type: multipart/mixed; boundary=B", "", "--B", "",
                       "begin 644 file.zip", "--B--"});
    // The note belongs to the innermost part that holds the line; the enclosing multipart stays
    // without it. A caller looking for uuencoded data has to visit the sub-parts too.
    EXPECT_FALSE(inSub->ContainsUuBegin);
    ASSERT_EQ(inSub->SubPartCount(), 1);
    EXPECT_TRUE(inSub->SubPart(0)->ContainsUuBegin);

    auto inPreamble = make({"Content-Type: multipart/mixed; boundary=B", "",
                            "begin 600 a.bin", "--B", "x", "--B--"});
    // The preamble belongs to the multipart itself, so here the note is on the root and not on its
    // sub-part. The same goes for the epilogue below.
    EXPECT_TRUE(inPreamble->ContainsUuBegin);
    EXPECT_FALSE(inPreamble->SubPart(0)->ContainsUuBegin);

    auto inEpilogue = make({"Content-Type: multipart/mixed; boundary=B", "", "--B", "x",
                            "--B--", "BEGIN x"});
    EXPECT_TRUE(inEpilogue->ContainsUuBegin);

    auto atLimit = make({"Content-Type: multipart/mixed; boundary=B", "", "--B",
                         "begin 644 a", "--B--"},
                        0);
    // At the nesting limit the line ends up in the unsplit body of the multipart, and there it is
    // not noted.
    EXPECT_FALSE(atLimit->ContainsUuBegin);

    // Neither line counts: "begin" has nothing after it, and in "beginning" the word goes on.
    auto none = make({"Content-Type: text/plain", "", "begin", "beginning 644 x"});
    EXPECT_FALSE(none->ContainsUuBegin);
  }
}

TEST(MimePartSplit, IsUuBeginLine) {
  struct TCase {
    const char* Line;
    bool Expected;
  };
  // The rule is "begin" in any letter case at the very start, then a space, then something that is
  // not blank. A tab in place of the space does not count. The mode number is not checked, so
  // "Begin the day" passes: a hit is a hint that data may follow, not proof.
  const TCase cases[] = {
      {"begin 644 photo.jpg", true}, {"Begin the day", true}, {"BEGIN x", true},
      {"begin  x", true},            {"BEGIN", false},        {"BEGIN   ", false},
      {"begin \t\r", false},         {"beginning x", false},  {" begin 644 x", false},
      {"begin\t644 x", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TMimePart::IsUuBeginLine(c.Line), c.Expected) << c.Line;
}

// ---- body decoding -------------------------------------------------------------------

// Splits the lines, sets the output charset and decodes.
std::string Decode(std::initializer_list<std::string_view> lines, TCharsetCode output = csUtf8,
                   bool transcode = true, bool htmlAlways = false) {
  // The settings are applied after the split, which is enough because DecodeBody reads them when
  // it runs. They reach only the root part; sub-parts would need their own. The default output is
  // UTF-8 and not the system charset, so results do not vary with the machine.
  auto part = Split(lines);
  part->OutputCharset = output;
  part->TranscodeText = transcode;
  part->TranscodeHtmlAlways = htmlAlways;
  part->DecodeBody();
  // Decoding leaves the stream at its start, so a reader gets the first byte without seeking.
  EXPECT_EQ(part->DecodedBody.Position(), 0u);
  return part->DecodedBody.Data();
}

TEST(MimePartDecode, EachTransferEncoding) {
  struct TCase {
    const char* Name;
    std::string Got, Expected;
  };
  // Encodings that work on lines end each one with CR LF unless a soft break joins it to the next,
  // whereas Base64 and uuencode give just their bytes. In "#0V%T" the first character means 3
  // bytes (35 minus 32); the rest give 16, 54, 5 and 52, whose 24 bits are 43 61 74 in hex, "Cat".
  // The Xx line holds the same bytes in another alphabet.
  const TCase cases[] = {
      {"7bit keeps the lines with CR LF",
       Decode({"Content-Type: text/plain; charset=utf-8", "", "Hello", "World"}),
       "Hello\r\nWorld\r\n"},
      {"8bit", Decode({"Content-Transfer-Encoding: 8bit", "Content-Type: text/plain; charset=utf-8",
                       "", "a  ", ""}),
       "a  \r\n\r\n"},
      {"empty body", Decode({"Content-Type: text/plain", ""}), ""},
      {"quoted-printable with a soft break",
       Decode({"Content-Type: text/plain; charset=utf-8",
               "Content-Transfer-Encoding: quoted-printable", "", "caf=C3=A9 au=", " lait=3D"}),
       "caf\xC3\xA9 au lait=\r\n"},
      {"base64 across lines",
       Decode({"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: base64",
               "", "SGVsbG8s", "IHdvcmxk", "IQ=="}),
       "Hello, world!"},
      {"uuencode, begin and end lines carry nothing",
       Decode({"Content-Type: application/octet-stream", "Content-Transfer-Encoding: x-uuencode",
               "", "begin 644 cat.txt", "#0V%T", "#0V%T", "`", "end"}),
       "CatCat"},
      {"uuencode without x-",
       Decode({"Content-Type: application/octet-stream", "Content-Transfer-Encoding: uuencode",
               "", "begin 644 cat.txt", "#0V%T", "`", "end"}),
       "Cat"},
      {"x-uue", Decode({"Content-Type: application/octet-stream", "Content-Transfer-Encoding: x-uue",
                        "", "begin 644 cat.txt", "#0V%T", "`", "end"}),
       "Cat"},
      {"xxencode", Decode({"Content-Type: application/octet-stream",
                           "Content-Transfer-Encoding: x-xxencode", "", "begin 644 c",
                           "1Eq3o", "end"}),
       "Cat"},
  };
  // The bodies were decoded while the table was built, so a failure inside Decode is reported
  // before this loop and without a case name.
  for (const auto& c : cases) EXPECT_EQ(c.Got, c.Expected) << c.Name;
}

TEST(MimePartDecode, OnlyTextIsConverted) {
  struct TCase {
    const char* Name;
    std::string Got, Expected;
  };
  // Whether to convert depends on the kind of the part, not on a charset parameter: the image
  // names iso-8859-1 and still keeps its E9. The expected image data has an explicit length
  // because it contains a zero byte.
  const TCase cases[] = {
      {"text from its declared charset",
       Decode({"Content-Type: text/plain; charset=iso-8859-1", "", "caf\xE9"}),
       "caf\xC3\xA9\r\n"},
      {"text in KOI8-R",
       Decode({"Content-Type: text/plain; charset=koi8-r", "Content-Transfer-Encoding: base64",
               "", "0NLJ18XU"}),
       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"a base64 image is never converted",
       Decode({"Content-Type: image/png; charset=iso-8859-1", "Content-Transfer-Encoding: base64",
               "", "iVBOR+kA/w=="}),
       std::string("\x89PNG\xE9\x00\xFF", 7)},
      {"8bit octet stream is never converted",
       Decode({"Content-Type: application/octet-stream", "Content-Transfer-Encoding: 8bit", "",
               "\xE9"}),
       "\xE9\r\n"},
      {"conversion switched off after decomposition",
       Decode({"Content-Type: text/plain; charset=iso-8859-1", "", "caf\xE9"}, csUtf8, false),
       "caf\xE9\r\n"},
      {"into a single-byte output charset",
       Decode({"Content-Type: text/plain; charset=utf-8", "", "caf\xC3\xA9"}, csIso8859_1),
       "caf\xE9\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Got, c.Expected) << c.Name;

  // A text without a charset parameter is read in the assumed charset.
  TMimePart part;
  // Done by hand instead of through Decode, because the assumed charset has to be in place before
  // the split that reads the header.
  part.AssumedCharset = "ISO-8859-1";
  part.PartLines = Lines({"Content-Type: text/plain", "", "caf\xE9"});
  part.SplitIntoParts();
  part.OutputCharset = csUtf8;
  part.DecodeBody();
  EXPECT_EQ(part.DecodedBody.Data(), "caf\xC3\xA9\r\n");
}

TEST(MimePartDecode, HtmlThatDeclaresItsCharsetKeepsItsBytes) {
  // The forms themselves are tried in test_htmlcharset; here only what DecodeBody does.
  const std::string pad(1100, 'x');
  struct TCase {
    const char* Name;
    std::string Body;
    bool Converted;
  };
  // Here E9 stands for the unconverted text and C3 A9 for the converted one. A declaration counts
  // only within the first 1024 bytes, so the 1100 filler characters push one out of reach, and one
  // inside a comment does not count either.
  const TCase cases[] = {
      {"meta charset", "<html><head><meta charset=iso-8859-1></head><body>\xE9</body></html>",
       false},
      {"http-equiv with a charset, single quotes, upper case, a line break",
       "<HTML><HEAD><META CONTENT='text/html;\r\n charset=ISO-8859-1' HTTP-EQUIV='Content-Type'>"
       "</HEAD>\xE9",
       false},
      {"http-equiv without a charset declares none",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html\"></head>\xE9</html>",
       true},
      {"no declaration", "<html><head><title>t</title></head>\xE9</html>", true},
      {"declaration only after the first 1024 bytes",
       "<html><head>" + pad + "<meta charset=iso-8859-1></head>\xE9", true},
      {"declaration inside a comment", "<!-- <meta charset=iso-8859-1> -->\xE9", true},
  };
  for (const auto& c : cases) {
    auto part = std::make_unique<TMimePart>();
    part->PartLines = Lines({"Content-Type: text/html; charset=iso-8859-1", "", c.Body});
    part->SplitIntoParts();
    part->OutputCharset = csUtf8;
    part->DecodeBody();
    const std::string& got = part->DecodedBody.Data();
    EXPECT_EQ(got.find("\xC3\xA9") != std::string::npos, c.Converted) << c.Name;
    // Kept means that the raw byte is there and no converted pair is, so a body with both would
    // fail.
    EXPECT_EQ(got.find('\xE9') != std::string::npos && got.find("\xC3\xA9") == std::string::npos,
              !c.Converted)
        << c.Name;

    // Set to always convert, every one of them is converted.
    part->TranscodeHtmlAlways = true;
    part->DecodeBody();
    EXPECT_NE(part->DecodedBody.Data().find("\xC3\xA9"), std::string::npos) << c.Name;
  }
}

TEST(MimePartDecode, DecodingAgainGivesTheSameBytesAtTheStart) {
  auto part = Split({"Content-Type: text/plain; charset=iso-8859-1",
                     "Content-Transfer-Encoding: quoted-printable", "", "caf=E9", "second"});
  part->OutputCharset = csUtf8;
  part->DecodeBody();
  const std::string first = part->DecodedBody.Data();
  // The position is moved away from the start so that the second decode has to bring it back. The
  // new result must also replace the old one: appending would double the size, and writing at
  // position 3 would leave old bytes in front.
  part->DecodedBody.SetPosition(3);
  part->DecodeBody();
  EXPECT_EQ(part->DecodedBody.Data(), first);
  EXPECT_EQ(part->DecodedBody.Position(), 0u);
  EXPECT_EQ(part->DecodedBody.Size(), first.size());
  EXPECT_EQ(first, "caf\xC3\xA9\r\nsecond\r\n");
}

// Decoded in pieces, a body is the one DecodeBody gives, with the same warnings; only big
// Base64 that is not text comes in more than one piece.
TEST(MimePartDecode, InPiecesGivesTheBodyAndTheWarningsOfTheWholeDecode) {
  // 12000 copies of a 64-character string, 768000 characters in all, enough to count as big.
  std::string big;
  for (int i = 0; i < 12000; ++i)
    big += "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v";
  // Taking one character off leaves 767999, which is 191999 full groups of four and a rest of
  // three. That incomplete group is what causes the warning expected below.
  const std::string cut = big.substr(0, big.size() - 1);  // ends inside a group
  // The three letters join the first "A" of the big text to form "AAAA", which is three zero
  // bytes, and shift the later groups by three characters.
  const std::string withNul = "AAA" + big;
  const struct {
    const char* name;
    std::string type, encoding, body;
    bool severalPieces;
  } cases[] = {
      {"big attachment, cut short", "application/octet-stream", "base64", cut, true},
      {"small attachment", "application/octet-stream", "base64", "SGVsbG8s", false},
      {"big text, converted and checked whole", "text/plain; charset=windows-1251", "base64",
       withNul, false},
      {"quoted-printable", "application/octet-stream", "quoted-printable", "a=3Db", false},
  };
  for (const auto& c : cases) {
    auto make = [&c](TDiagnostics& notes) {
      auto part = std::make_unique<TMimePart>();
      TLineList lines;
      lines.Add("Content-Type: " + c.type);
      lines.Add("Content-Transfer-Encoding: " + c.encoding);
      lines.Add("");
      for (std::size_t at = 0; at < c.body.size(); at += 76) lines.Add(c.body.substr(at, 76));
      part->PartLines = lines;
      part->SplitIntoParts();
      part->OutputCharset = csUtf8;
      // Attached after the split, so only warnings from decoding are collected. The part holds a
      // plain pointer, so the list must outlive it.
      part->Diagnostics = &notes;
      return part;
    };
    // Declared before the parts, and therefore destroyed after them, as the pointers held by the
    // parts require.
    TDiagnostics wholeNotes, pieceNotes;
    auto whole = make(wholeNotes);
    auto inPieces = make(pieceNotes);
    whole->DecodeBody();
    // The question can be answered before decoding, so a caller can choose between the two ways in
    // advance.
    EXPECT_EQ(inPieces->BodyComesInPieces(), c.severalPieces) << c.name;
    std::string joined;
    int pieces = 0;
    // The callback receives the pieces in order and copies each at once. It is called for small
    // bodies too, just once, so callers need no second path for them.
    inPieces->DecodeBodyInPieces([&](std::string_view piece) {
      EXPECT_FALSE(piece.empty()) << c.name;
      joined += piece;
      ++pieces;
    });
    EXPECT_TRUE(joined == whole->DecodedBody.Data()) << c.name;
    EXPECT_EQ(pieces > 1, c.severalPieces) << c.name;
    // The pieces are handed out without filling DecodedBody; a caller who needs the data
    // afterwards has to store it.
    EXPECT_EQ(inPieces->DecodedBody.Size(), 0u) << c.name;
    // Warnings are compared in order by code and text, so decoding in pieces may not report the
    // same fault once per piece.
    const auto a = wholeNotes.List(), b = pieceNotes.List();
    ASSERT_EQ(a.size(), b.size()) << c.name;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].Code, b[i].Code) << c.name;
      EXPECT_EQ(a[i].Text, b[i].Text) << c.name;
    }
    if (c.severalPieces) {
      EXPECT_EQ(a.size(), 1u) << c.name;  // the cut group
    }
  }
}

}  // namespace
}  // namespace korvel
