// The charset an HTML text declares for itself, as a browser's prescan finds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/htmlcharset.h"
#include "mime/mimepart.h"

using namespace korvel;

namespace {

TEST(HtmlDeclaredCharset, EveryFormBrowsersRecognise) {
  struct Case {
    const char* what;
    std::string html;
    // The name comes back in lower case but is otherwise as written: "KOI8-R" gives "koi8-r", and
    // "cp1251" is not turned into "windows-1251".
    std::string charset;  // empty: no declaration
  };
  // Places a tag at the edge of the 1024 bytes scanned. The unquoted koi8-r tag is 21 bytes long,
  // so after the padding it ends at byte 1021 and counts. With seven more bytes in front it would
  // end at 1028, and it is no longer found.
  const std::string pad(1000, ' ');
  const std::vector<Case> cases = {
      {"meta charset, double quotes", "<meta charset=\"koi8-r\">", "koi8-r"},
      {"meta charset, single quotes", "<meta charset='windows-1251'>", "windows-1251"},
      {"meta charset, self-closing with a space", "<meta charset=utf-8 />", "utf-8"},
      {"upper case tag and value", "<META CHARSET=\"KOI8-R\">", "koi8-r"},
      {"spaces around the equals sign", "<meta charset = \"iso-8859-1\" >", "iso-8859-1"},
      {"http-equiv, content first",
       "<meta content=\"text/html; charset=shift_jis\" http-equiv=\"Content-Type\">", "shift_jis"},
      {"http-equiv, single quotes, mixed case",
       "<Meta HTTP-Equiv='content-TYPE' Content='Text/HTML; Charset=KOI8-R'>", "koi8-r"},
      {"http-equiv, no quotes", "<meta http-equiv=Content-Type content=text/html;charset=cp1251>",
       "cp1251"},
      {"line breaks and tabs inside the tag",
       "<meta\r\n\thttp-equiv=\"Content-Type\"\n\tcontent=\"text/html;\n charset=windows-1251\"\n>",
       "windows-1251"},
      {"quoted charset inside content", "<meta http-equiv=content-type content='text/html; "
                                        "charset=\"iso-8859-5\"'>",
       "iso-8859-5"},
      {"after a head, a title and other tags",
       "<!DOCTYPE html><html lang=ru><head><title>T</title><meta charset=koi8-r>", "koi8-r"},
      {"a second meta when the first names nothing",
       "<meta name=viewport content=\"width=device-width\"><meta charset=utf-8>", "utf-8"},
      {"last bytes of the first 1024", pad + "<meta charset=koi8-r>", "koi8-r"},
      {"byte order mark", "\xEF\xBB\xBF<p>x", "utf-8"},
      // Not declarations.
      {"http-equiv without a charset",
       "<meta http-equiv=\"Content-Type\" content=\"text/html\">", ""},
      {"content charset without http-equiv", "<meta content=\"text/html; charset=koi8-r\">", ""},
      {"http-equiv of another kind",
       "<meta http-equiv=refresh content=\"0; charset=koi8-r\">", ""},
      {"in a comment", "<!-- <meta charset=koi8-r> --><p>", ""},
      {"inside another tag's attribute", "<a title=\"<meta charset=koi8-r>\">x</a>", ""},
      {"not a meta tag", "<metadata charset=koi8-r>", ""},
      {"beyond the first 1024 bytes", pad + "<p></p>" + "<meta charset=koi8-r>", ""},
      {"cut off by the 1024-byte limit", pad + std::string(10, ' ') + "<meta charset=\"koi8-r\">",
       ""},
      {"empty charset", "<meta charset=\"\">", ""},
      {"plain text", "Привет", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HtmlDeclaredCharset(c.html), c.charset);
    // The yes-or-no function must agree with the name: it is true exactly when a name was found.
    EXPECT_EQ(HtmlDeclaresCharset(c.html), !c.charset.empty());
  }
}

TEST(HtmlDeclaredCharset, LongTextCostsOnlyItsFirstKilobyte) {
  // A head that never ends and many "<" in it: the scan stops at 1024 bytes all the same.
  const std::string big = "<html><head>" + std::string(16 << 20, '<');
  // The text holds 16 MiB of "<". No time is measured, so a scan that ran past the limit would
  // show only as a slow test.
  EXPECT_EQ(HtmlDeclaredCharset(big), "");
}

TEST(PartNamesCharset, OnlyAnExplicitCharsetParameterCounts) {
  struct Case {
    const char* contentType;
    bool named;
  };
  // The second entry checks a folded header line and an upper-case parameter name. In the last one
  // the word charset stands only inside the value of another parameter, so a plain search for it
  // would answer wrongly.
  const Case cases[] = {
      {"Content-Type: text/html; charset=koi8-r", true},
      {"content-type: text/html;\r\n\tCHARSET=\"utf-8\"", true},
      {"Content-Type: text/html", false},
      {"Content-Type: text/html; name=charset.htm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    TMimePart part;
    // The body holds no meta tag, so a charset can come from the header alone.
    part.PartLines.LoadFromText(std::string(c.contentType) + "\r\n\r\n<p>x</p>\r\n");
    // Splitting has to come before the question below, since the part starts out as raw lines
    // only.
    part.SplitIntoParts();
    EXPECT_EQ(PartNamesCharset(part), c.named);
  }
}

}  // namespace
