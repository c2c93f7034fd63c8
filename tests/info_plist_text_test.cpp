// The old-style text reader: strings quoted and bare, escapes, comments,
// data, arrays and dictionaries, the strings-file form, and where
// CoreFoundation is lenient or strict with them.  Which documents are read
// as old-style text at all is in info_dictionary_document_cases.h.
#include <gtest/gtest.h>

#include <string>

#include "info_dictionary_document_cases.h"
#include "info_plist/info_plist.h"
#include "info_plist_test.h"

namespace {

// Runs small old-style documents, each a row of one table, through plist_string_value and compares
// what comes back for the top-level key K. The call gets just the bytes and the key, so the reader
// has to tell the format from the bytes. Rows share nothing, and one that fails does not stop
// those after it.
TEST(InfoPlist, OldStyleText) {
  // Where the odd construct stands beside K, v comes back just when the reader got past it; the
  // construct's own value is not checked. In the data row with bytes C4 B0, the character is
  // U+0130, whose low byte 30 is the digit '0'.
  const Value ok = "v";
  const struct {
    const char* what;
    std::string doc;
    // kNone stands both for a document refused as a whole, such as one without its '}', and for a
    // sound one with no string K at the top, such as the one where K sits inside N.
    Value expected;  // under "K"
  } cases[] = {
      {"bare", "{ K = v; }", ok},
      {"quoted, either quote", "{ \"K\" = 'v'; }", ok},
      {"the key alone is its own value", "{ A = b; K; }", "K"},
      {"a strings file", "K = v;\nL = w;", ok},
      {"a strings file missing its last ';'", "K = v;\nL = w", kNone},
      {"a strings file stops at what no key starts with", "K = v; } (", ok},
      {"escapes", "{ K = \"\\t\\n\\\"\\\\\\101\\U00e9\\q\\\n\"; }", "\t\n\"\\A\xC3\xA9q\n"},
      {"\\U with a digit missing", "{ K = \"\\U41x\"; }", "Ax"},
      {"a surrogate pair as escapes", "{ K = \"\\UD83D\\UDE80\"; }", "\xF0\x9F\x9A\x80"},
      {"an unpaired surrogate", "{ K = \"\\UD83D\"; }", kNone},
      {"an escape giving a control character", "{ K = \"a\\ab\"; }", kNone},
      {"\\U0000", "{ K = \"a\\U0000\"; }", kNone},
      {"an octal escape above \\177 (not read here)", "{ K = \"\\351\"; }", kNone},
      {"a backslash at the end", "{ K = \"\\", kNone},
      {"raw line ends and controls inside quotes", "{ K = \"a\r\nb\"; }", "a\r\nb"},
      {"a raw control character as a value", "{ K = \"a\x01\"; }", kNone},
      {"comments", "// one\n{ /* two */ K /**/ = // three\n v; } /* left open", ok},
      {"a '/' starts a bare string", "{ K = /usr/bin:x.y-z$_; }", "/usr/bin:x.y-z$_"},
      {"white space of Unicode", "{\xE2\x80\xA8K\v=\fv;\xE2\x80\xA9}", ok},
      {"data", "{ D = <0fAB 12\n34>; K = v; }", ok},
      {"data, a digit alone", "{ D = <0f1>; K = v; }", kNone},
      {"data, a character that is no digit", "{ D = <0g>; K = v; }", kNone},
      {"data, a digit told by the low byte of its unit", "{ D = <0\xC4\xB0>; K = v; }", ok},
      {"arrays and dictionaries", "{ A = (a, \"b\", (c), {x = y;}, <00>, ); K = v; }", ok},
      {"an array with a ',' alone", "{ A = (,); K = v; }", kNone},
      {"an array swallows a failed element before its ')'", "{ A = (<1 ); K = v; }", ok},
      {"an array swallows a quote never closed before its ')'", "{ A = (\" ); K = v; }", ok},
      {"a dictionary without its '}'", "{ K = v;", kNone},
      {"a value missing", "{ K = ; }", kNone},
      {"an entry without '=' or ';'", "{ K v; }", kNone},
      {"a nested dictionary's key", "{ N = { K = v; }; }", kNone},
      {"an array at the top", "( { K = v; } )", kNone},
      {"a string alone", "\"K\"", kNone},
      {"nothing but comments", "/* */ // x\n", kNone},
      {"a strings file in UTF-16", document_cases::utf16("K = \"v\";", true), ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the row of escapes \101 is octal for 65, an 'A', and \U00e9 comes back as the UTF-8 bytes
    // C3 A9.
    EXPECT_EQ(plist_string_value(c.doc, "K"), c.expected);
  }
}

}  // namespace
