// The XML reader: line ends, the syntax and well-formedness of documents,
// and the content of leaves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "info_plist/info_plist.h"
#include "info_plist_test.h"

namespace {

// Builds XML property lists as strings, hands each to plist_string_value and compares the string
// found under one key, mostly K. Small lambdas wrap the piece under test in a document that is
// otherwise sound, so v shows that the whole of it was accepted and kNone mostly that the whole
// was refused. The tests go from line ends and syntax to the bytes allowed in each stretch, the
// encodings and the content of leaves. They share no state that changes, so they may run in any
// order. The function here rewrites the line ends of a fixture for the first of them.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search goes on behind the text just put in. Turning "\n" into "\r\n" would otherwise find
  // the new LF again and never end. An empty `from` must not be passed: it is found at every
  // place, and the string would grow without end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// XML has a parser turn CR LF and a lone CR into one LF before anything else sees them, so all
// three spellings of the fixture must give the same values. The fixture itself has to be written
// with LF alone: a CR LF in it would become CR CR LF here and read as two line ends.
TEST(InfoPlist, LineEndsReadAsLineFeeds) {
  // load throws when the fixture is absent, so the test fails with its path and not with a
  // puzzling mismatch further down.
  const std::string lf = load("plists/text.plist");
  for (const std::string& eol : {std::string("\r\n"), std::string("\r")}) {
    const std::string doc = replace_all(lf, "\n", eol);
    // The value begins and ends with a line end and holds tabs, so this also shows that white
    // space in a string is kept and not trimmed.
    EXPECT_EQ(plist_string_value(doc, "Lines"), "\n\ttwo\n\tlines\n");
    EXPECT_EQ(plist_string_value(doc, kId), "com.example.Demo&Co");
  }
  // A CR given as a character reference stays a CR.
  EXPECT_EQ(plist_string_value(
                "<plist><dict><key>K</key><string>a&#13;&#xA;b</string></dict></plist>", "K"),
            "a\r\nb");
}

// Small documents, each looked up for the key "K".
struct XmlCase {
  // Shown by SCOPED_TRACE when a row fails; the rows have no other mark to find them by.
  const char* what;
  // A literal given here ends at its first NUL, so a row that needs a NUL byte builds a
  // std::string with a length. The tests of stretches and offsets keep a mere fragment here and
  // build the document around it.
  std::string doc;
  // An empty string and kNone differ: <string/> under K gives "", while a missing key, a value of
  // another type or a refused document gives kNone.
  Value expected;
};

// The document is judged up to the end of its root element, not just up to K: a key L without a
// value, standing after a good K, still gives kNone. Past the root nothing spoils it, so a stray
// "x" or a comment left open there gives v, though the same open comment before the root gives
// kNone.
TEST(InfoPlist, XmlSyntax) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string open = "<plist version=\"1.0\"><dict>";
  const std::string close = "</dict></plist>\n";
  // `body` lands directly in the top dictionary and so must hold whole key and value pairs, unless
  // breaking that is the point of the row. Rows with another declaration or root are pieced
  // together from head, open and close.
  const auto doc = [&](const std::string& body) { return head + open + body + close; };
  const XmlCase cases[] = {
      {"plain", doc("<key>K</key><string>v</string>"), "v"},
      {"empty string element", doc("<key>K</key><string></string>"), ""},
      {"self-closed empty string", doc("<key>K</key><string/>"), ""},
      {"no declaration", open + "<key>K</key><string>v</string>" + close, "v"},
      {"byte-order mark", "\xEF\xBB\xBF" + doc("<key>K</key><string>v</string>"), "v"},
      {"lower-case encoding",
       "<?xml version='1.0' "
       "encoding='utf-8'?><plist><dict><key>K</key><string>v</string></dict></plist>",
       "v"},
      {"dict without plist element", head + "<dict><key>K</key><string>v</string></dict>", "v"},
      {"attribute holding >",
       "<plist version=\"1>0\"><dict><key>K</key><string>v</string></dict></plist>", "v"},
      {"comments and instructions around",
       head + "<!--a--><plist><?pi "
              "x?><dict><!--b--><key>K</key><!--c--><string>v</string></dict></plist><!--d-->\n",
       "v"},
      {"last duplicate wins", doc("<key>K</key><string>a</string><key>K</key><string>b</string>"),
       "b"},
      {"last duplicate is not a string", doc("<key>K</key><string>a</string><key>K</key><true/>"),
       kNone},
      {"other values skipped",
       doc("<key>a</key><true/><key>b</key><false></false><key>c</key><integer>1</integer>"
           "<key>d</key><real>1.5</real><key>e</key><date>2020-01-01T00:00:00Z</date>"
           "<key>f</key><data>AAE=</data><key>g</key><array/><key>h</key><dict/>"
           "<key>K</key><string>v</string>"),
       "v"},
      {"value is an array", doc("<key>K</key><array><string>v</string></array>"), kNone},
      {"key with spaces differs", doc("<key> K</key><string>v</string>"), kNone},
      {"top level is an array", head + "<plist><array><string>K</string></array></plist>", kNone},
      {"other encoding declared",
       "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>" + open + "<key>K</key><string>v</string>" +
           close,
       kNone},
      {"declaration after white space", "\n" + doc("<key>K</key><string>v</string>"), "v"},
      {"unknown entity", doc("<key>K</key><string>&nbsp;</string>"), kNone},
      {"bare ampersand", doc("<key>K</key><string>a & b</string>"), kNone},
      {"reference to NUL", doc("<key>K</key><string>a&#0;b</string>"), kNone},
      {"reference to a surrogate", doc("<key>K</key><string>&#xD800;</string>"), kNone},
      {"reference past U+10FFFF", doc("<key>K</key><string>&#x110000;</string>"), kNone},
      {"huge reference", doc("<key>K</key><string>&#99999999999999999999;</string>"), kNone},
      {"upper-case hex marker", doc("<key>K</key><string>&#X41;</string>"), kNone},
      {"element inside a string", doc("<key>K</key><string>a<b/>c</string>"), kNone},
      {"stray text in dict", doc("text<key>K</key><string>v</string>"), kNone},
      {"key without value", doc("<key>K</key><string>v</string><key>L</key>"), kNone},
      {"value without key", doc("<string>x</string><key>K</key><string>v</string>"), kNone},
      {"mismatched end tag", head + "<plist><dict><key>K</key><string>v</string></array></plist>",
       kNone},
      {"two top-level values",
       head + "<plist><dict><key>K</key><string>v</string></dict><dict/></plist>", kNone},
      {"text after the root", doc("<key>K</key><string>v</string>") + "x", "v"},
      {"unterminated comment after the root", doc("<key>K</key><string>v</string>") + "<!--", "v"},
      {"unterminated comment", head + "<!--" + open + "<key>K</key><string>v</string>" + close,
       kNone},
      {"unknown element", doc("<key>K</key><string>v</string><key>L</key><foo/>"), kNone},
      {"content in true", doc("<key>K</key><string>v</string><key>L</key><true>yes</true>"), kNone},
      {"internal DTD subset",
       "<!DOCTYPE plist [<!ENTITY e "
       "\"v\">]><plist><dict><key>K</key><string>&e;</string></dict></plist>",
       kNone},
      {"raw control character", doc("<key>K</key><string>a\x01</string>"), kNone},
      {"raw NUL", doc("<key>K</key><string>v") + std::string(1, '\0') + "</string>" + close, kNone},
      {"raw NUL after the root", doc("<key>K</key><string>v</string>") + std::string(1, '\0'), "v"},
      {"overlong UTF-8", doc("<key>K</key><string>\xC0\xAF</string>"), kNone},
      {"encoded surrogate", doc("<key>K</key><string>\xED\xA0\x80</string>"), kNone},
      {"cut UTF-8 sequence", doc("<key>K</key><string>\xE7\x89</string>"), kNone},
      {"Latin-1 byte", doc("<key>K</key><string>caf\xE9</string>"), kNone},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(c.what);
    // For a key given twice the last one counts, whatever its type: the string "a" followed by
    // <true/> under the same K gives kNone, not "a".
    EXPECT_EQ(plist_string_value(c.doc, "K"), c.expected);
  }
}

// What makes an XML document not well formed inside its root element, as
// the XML parser under plistlib finds it.
TEST(InfoPlist, XmlWellFormedness) {
  // The start tag <plist version="1.0"> is 21 characters long, so body.substr(21) begins at
  // <dict>. The attribute rows put their own start tag before that. Whoever changes this tag must
  // change the 21 with it, or those rows fail for the wrong reason.
  const std::string body =
      "<plist version=\"1.0\"><dict><key>K</key><string>v</string></dict></plist>\n";
  // The prolog is followed at once by <plist, with no line end between, so it must be complete in
  // itself.
  const auto after = [&](const std::string& prolog) { return prolog + body; };
  // The piece comes before K, so the reader has to get through it to reach v. Comments and
  // instructions may stand here alone, but an element needs a key before it, which is why the text
  // rows bring a key "a".
  const auto in_dict = [](const std::string& inside) {
    return "<plist><dict>" + inside + "<key>K</key><string>v</string></dict></plist>";
  };
  const Value ok = "v";
  // What may stand before the root element is CoreFoundation's to say:
  // those rows are in info_dictionary_document_cases.h.
  const XmlCase cases[] = {
      {"begins with <plist", body, ok},
      {"a declaration CoreFoundation does not parse",
       after("<?xml version=\"1.0\" standalone=\"maybe\" foo?>"), ok},
      // Comments and processing instructions.
      {"instruction without data", in_dict("<?pi?>"), ok},
      {"instruction named like xml", in_dict("<?xml-stylesheet href=\"x\"?>"), ok},
      {"instruction, target not followed by space", in_dict("<?pi=x?>"), kNone},
      {"instruction, target xml", in_dict("<?XML x?>"), kNone},
      // CoreFoundation reads a comment on to the first "-->".
      {"comment holding --", in_dict("<!-- a -- b -->"), ok},
      {"comment ending in --->", in_dict("<!-- a --->"), ok},
      {"comment holding -", in_dict("<!-- a - b -->"), ok},
      // Attributes.
      {"attribute with a reference", "<plist version=\"&lt;1&#x3E;\" a='\"'>" + body.substr(21),
       ok},
      {"attribute named twice", "<plist a=\"1\" a=\"2\">" + body.substr(21), kNone},
      {"attribute with an unknown entity", "<plist a=\"&nbsp;\">" + body.substr(21), kNone},
      {"attribute with a bare ampersand", "<plist a=\"a & b\">" + body.substr(21), kNone},
      {"attribute with a non-ASCII name", "<plist \xC3\xA9=\"1\">" + body.substr(21), kNone},
      {"attribute without a value", "<plist a>" + body.substr(21), kNone},
      // A property list has one attribute; beyond eight an element is refused.
      {"eight attributes", "<plist a='' b='' c='' d='' e='' f='' g='' h=''>" + body.substr(21), ok},
      {"nine attributes", "<plist a='' b='' c='' d='' e='' f='' g='' h='' i=''>" + body.substr(21),
       kNone},
      // Text.
      {"]]> in text", in_dict("<key>a</key><string>a]]>b</string>"), kNone},
      {"]]> written with a reference", in_dict("<key>a</key><string>a]]&gt;b</string>"), ok},
      {"]]> after a CDATA section", in_dict("<key>a</key><string><![CDATA[x]]>]]></string>"),
       kNone},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(c.what);
    // In the row ending in "--->" the first "-->" starts at the second hyphen, so the comment
    // holds " a -" and the dictionary goes on behind it. The CDATA row is refused for the second
    // "]]>": the first closes the section, and the other is then plain text.
    EXPECT_EQ(plist_string_value(c.doc, "K"), c.expected);
  }
}

// Every byte before the end of the root element must be UTF-8 of
// characters XML allows, wherever it stands: a byte that breaks the rule
// spoils the document in each kind of stretch it may be written in, and a
// character that keeps it is read everywhere.
TEST(InfoPlist, XmlCharactersCheckedInEveryStretch) {
  // There are three places to fill: before the root, inside the attribute's quotes, and in the
  // dictionary before K. Each stretch fills one and leaves the others plain, so a refusal can come
  // from nothing but the sample.
  const auto doc = [](const std::string& prolog, const std::string& attribute,
                      const std::string& inside) {
    return prolog + "<plist version=\"" + attribute + "\"><dict>" + inside +
           "<key>K</key><string>v</string></dict></plist>\n";
  };
  // The functions hold `doc` by reference, so it has to outlive this list. A failure names a
  // stretch by its place here, counted from 0: 0 is the declaration, 3 the attribute, 7 a key and
  // 9 the CDATA section. A new stretch put in the middle shifts those numbers.
  const std::vector<std::function<std::string(const std::string&)>> stretches = {
      [&](const std::string& x) { return doc("<?xml version=\"1.0\" " + x + "?>", "1", ""); },
      [&](const std::string& x) { return doc("<!--" + x + "-->", "1", ""); },
      [&](const std::string& x) { return doc("<!DOCTYPE plist " + x + ">", "1", ""); },
      [&](const std::string& x) { return doc("", x, ""); },
      [&](const std::string& x) { return doc("", "&lt;" + x, ""); },
      [&](const std::string& x) { return doc("", "1", "<!--" + x + "-->"); },
      [&](const std::string& x) { return doc("", "1", "<?pi " + x + "?>"); },
      [&](const std::string& x) { return doc("", "1", "<key>" + x + "</key><true/>"); },
      [&](const std::string& x) { return doc("", "1", "<key>a</key><string>" + x + "</string>"); },
      [&](const std::string& x) {
        return doc("", "1", "<key>a</key><string><![CDATA[" + x + "]]></string>");
      },
      [&](const std::string& x) {
        // The string sits in an array and behind a reference. It can never be the answer for K,
        // yet a bad byte in it must still spoil the document.
        return doc("", "1", "<key>a</key><array><string>&amp;" + x + "</string></array>");
      },
  };
  // The samples hold no quote, '<', '&' or closing mark such as "-->" or "]]>", so each can be
  // dropped into every stretch without ending it early. Some lie just over a limit: F4 90 80 80
  // would be 0x110000, one past the last code point, and ED A0 80 would be the surrogate D800. The
  // expected "v" is the value of K, not the sample read back.
  const XmlCase samples[] = {
      {"a control character", "\x01", kNone},      {"a stray continuation byte", "\x80", kNone},
      {"an overlong form", "\xC0\xAF", kNone},     {"an encoded surrogate", "\xED\xA0\x80", kNone},
      {"U+FFFE", "\xEF\xBF\xBE", kNone},           {"past U+10FFFF", "\xF4\x90\x80\x80", kNone},
      {"a sequence cut short", "\xE7\x89", kNone}, {"two bytes", "\xC3\xA9", "v"},
      {"four bytes", "\xF0\x9F\x9A\x80", "v"},     {"tab, CR, LF and DEL", "\t\r\n\x7F", "v"},
  };
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    for (const XmlCase& sample : samples) {
      SCOPED_TRACE(std::string(sample.what) + " in stretch " + std::to_string(i));
      // sample.doc is just the bytes to insert; the function at i makes the whole document from
      // them.
      EXPECT_EQ(plist_string_value(stretches[i](sample.doc), "K"), sample.expected);
    }
  }
}

// Character data is scanned eight bytes at a time: what ends a plain run is
// read the same at every place in a word, in a value and in a key.
TEST(InfoPlist, XmlTextReadAtEveryOffset) {
  // Here `doc` is the text as written and `expected` the text as read, so "\r\n" stands beside
  // "\n". Neither is a whole value yet: the loop puts letters on both sides.
  const XmlCase specials[] = {
      {"a reference", "&amp;", "&"},
      {"two bytes", "\xC3\xA9", "\xC3\xA9"},
      {"CR LF", "\r\n", "\n"},
      {"a lone CR", "\r", "\n"},
      {"a '>'", ">", ">"},
      {"]]>", "]]>", kNone},
      {"a control character", "\x01", kNone},
      {"a sequence cut short", "\xC3", kNone},
  };
  // Offsets 0 to 17 cover two words of eight bytes and go one past them. Each place in a word
  // comes up at least twice, wherever the text happens to start in memory.
  for (std::size_t offset = 0; offset <= 17; ++offset) {
    const std::string before(offset, 'a');
    for (const XmlCase& s : specials) {
      SCOPED_TRACE(std::string(s.what) + " after " + std::to_string(offset) + " bytes");
      // The 'z' keeps the special from being the last thing in the text. It also settles two of
      // them: a CR followed by 'z' is a lone CR, and C3 followed by 'z' lacks its second byte.
      const std::string text = before + s.doc + "z";
      // At offset 3 the CR LF row writes "aaa\r\nz" and expects "aaa\nz". A special with no
      // reading makes the whole value kNone, whatever stands before it.
      const Value read = s.expected ? Value(before + *s.expected + "z") : kNone;
      EXPECT_EQ(plist_string_value(
                    "<plist><dict><key>K</key><string>" + text + "</string></dict></plist>", "K"),
                read);
      // The same text now serves as a key. The entry K with "w" is there for the bad texts, which
      // leave no decoded key to look up.
      const std::string keyed =
          "<plist><dict><key>" + text +
          "</key><string>v</string><key>K</key><string>w</string></dict></plist>";
      // A good text is looked up in its decoded form and gives "v"; with "&amp;" at offset 1 the
      // key is "a&z". For a bad one K is asked for instead: if just the broken entry were dropped,
      // "w" would come back, so kNone shows that the whole document was refused.
      EXPECT_EQ(plist_string_value(keyed, read.value_or("K")), read ? Value("v") : kNone);
    }
  }
}

// The leaves keep their rules in every encoding CoreFoundation reads; which
// encoding a document is in is a rule of the document level
// (info_dictionary_document_cases.h).
TEST(InfoPlist, XmlEncodings) {
  const auto doc = [](const std::string& decl, const std::string& value) {
    return decl + "<plist version=\"1.0\"><dict><key>K</key><string>" + value +
           "</string></dict></plist>\n";
  };
  // UTF-16 of ASCII or Latin-1 text, after a byte-order mark.
  const auto utf16 = [](const std::string& text, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : text) {
      // Each byte becomes one unit whose other byte is zero, so 'K' is 4B 00 in little-endian
      // order and 00 4B in big-endian. That is right for code points up to FF alone: UTF-8 of
      // several bytes would turn into several characters.
      const char units[2] = {big_endian ? '\0' : c, big_endian ? c : '\0'};
      // One of the two bytes is NUL for ASCII text and the array has no terminator, so the length
      // must be given.
      out.append(units, 2);
    }
    return out;
  };
  const std::string utf16_decl = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
  const std::string latin1_decl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  const std::string ascii_decl = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>";
  // U+1F680 as a surrogate pair, little-endian.
  const std::string rocket = std::string("\x3D\xD8\x80\xDE", 4);
  // The document is cut in two around the value so that raw units can stand between. The lambda
  // above cannot write a surrogate pair, because it widens one byte at a time.
  const std::string le_head = utf16(utf16_decl + "<plist><dict><key>K</key><string>", false);
  // The second call puts a byte-order mark in front again, and substr(2) drops it. Left in, it
  // would be one more character, U+FEFF, at the end of the value. The byte order must match that
  // of the first half.
  const std::string le_tail = utf16("</string></dict></plist>", false).substr(2);
  const XmlCase cases[] = {
      {"UTF-16, little-endian", utf16(doc(utf16_decl, "v"), false), "v"},
      {"UTF-16 holding a surrogate pair", le_head + rocket + le_tail, "\xF0\x9F\x9A\x80"},
      {"UTF-16 holding U+0001", le_head + std::string("\x01\x00", 2) + le_tail, kNone},
      {"ISO-8859-1 in lower case", doc("<?xml version='1.0' encoding='iso-8859-1'?>", "\xE9"),
       "\xC3\xA9"},
      {"ISO-8859-1 holding a control", doc(latin1_decl, "a\x01"), kNone},
      {"ISO-8859-1 with a bad integer",
       doc(latin1_decl, "v</string><key>I</key><integer>1x</integer><key>J</key><string>"), kNone},
      {"US-ASCII holding UTF-8, read byte by byte", doc(ascii_decl, "caf\xC3\xA9"),
       "caf\xC3\x83\xC2\xA9"},
      {"an empty encoding", doc("<?xml version=\"1.0\" encoding=\"\"?>", "v"), kNone},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(c.what);
    // What comes back is UTF-8 whatever the document was in: E9 in ISO-8859-1 gives C3 A9. In the
    // US-ASCII row C3 and A9 are two characters, U+00C3 and U+00A9, and so come back as C3 83 C2
    // A9.
    EXPECT_EQ(plist_string_value(c.doc, "K"), c.expected);
  }
}

// The leaf under test stands under L, and the lookup is still for K. The rows therefore show
// whether a leaf is accepted, not what value it was given; one bad leaf costs the document its
// good K as well.
TEST(InfoPlist, XmlLeaves) {
  // `leaf` must be a single value, since one key stands before it. Rows that try several forms at
  // once put them in an array, where one refused form fails the row.
  const auto doc = [](const std::string& leaf) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
           "version=\"1.0\"><dict><key>K</key><string>v</string>"
           "<key>L</key>" +
           leaf + "</dict></plist>\n";
  };
  // The text goes in as it is, so references, CDATA and comments can be tried too. Values run from
  // -2^63 to 2^64 - 1, and 0x with a 1 and sixteen zeros, which is 2^64, is refused. White space
  // may stand before the number and after its sign, but not behind it.
  const auto integer = [&](const std::string& text) {
    return doc("<integer>" + text + "</integer>");
  };
  // Unlike an integer, a real may be written with references or CDATA, and 1e999 is accepted
  // though it is beyond a double. The infinities may have a sign, but nan may have neither a sign
  // nor white space before it.
  const auto real = [&](const std::string& text) { return doc("<real>" + text + "</real>"); };
  // The form is fixed and nothing may stand before or after it, and the day must exist in the
  // calendar. 29 February is good in 2000, which 400 divides, and refused in 1900, which 100
  // divides but 400 does not.
  const auto date = [&](const std::string& text) { return doc("<date>" + text + "</date>"); };
  // Characters outside the alphabet are skipped before the quads are counted: "A*A-A.A" leaves
  // AAAA and passes, while "not base64!!" leaves nine characters and fails. A byte above 0x7F is
  // refused when written raw, yet skipped like the others when it comes from a reference.
  const auto data = [&](const std::string& text) { return doc("<data>" + text + "</data>"); };
  const Value ok = "v";
  // An element that is empty and one that closes itself are not always alike: <data></data> is
  // accepted and <data/> refused. The limit on references counts digits, not size: &#x00000041;
  // has eight and is an 'A', and one more leading zero makes it refused.
  const XmlCase cases[] = {
      {"integer", integer("12"), ok},
      {"integer with signs",
       doc("<array><integer>+5</integer><integer>-5</integer><integer>-0</integer></array>"), ok},
      {"integer after white space", integer(" \t\n12"), ok},
      {"integer with leading zeros", integer("007"), ok},
      {"integer, hexadecimal", doc("<array><integer>0x1F</integer><integer>0XfF</integer></array>"),
       ok},
      {"integer, largest unsigned", integer("18446744073709551615"), ok},
      {"integer, smallest signed", integer("-9223372036854775808"), ok},
      {"integer, largest hexadecimal", integer("0x00FFFFFFFFFFFFFFFF"), ok},
      {"integer with letters", integer("12abc"), kNone},
      {"integer, empty", integer(""), kNone},
      {"integer, self-closed", doc("<integer/>"), kNone},
      {"integer, sign alone", integer("-"), kNone},
      {"integer, white space after the sign", integer("- 5"), ok},
      {"integer, DEL, U+2000 and U+3000 as white space", integer("\x7F\xE2\x80\x80\xE3\x80\x80 5"),
       ok},
      {"integer after U+202F (CoreFoundation)",
       integer("\xE2\x80\xAF"
               "5"),
       kNone},
      {"integer, white space after (CoreFoundation)", integer("12 "), kNone},
      {"integer with an underscore (CoreFoundation)", integer("1_000"), kNone},
      {"integer, one past the largest unsigned (CoreFoundation)", integer("18446744073709551616"),
       kNone},
      {"integer, one below the smallest signed (CoreFoundation)", integer("-9223372036854775809"),
       kNone},
      {"integer, hexadecimal past 64 bits (CoreFoundation)", integer("0x10000000000000000"), kNone},
      {"integer, hexadecimal after white space", integer(" 0x1F"), ok},
      {"integer, signed hexadecimal", integer("-0x10"), ok},
      {"integer, 0x alone", integer("0x"), kNone},
      {"integer, 0x and a sign", integer("0x-5"), kNone},
      {"integer, zeros alone", integer("000"), ok},
      {"integer, 4301 digits, leading zeros not counted", integer(std::string(4300, '0') + "1"),
       ok},
      {"integer, Arabic-Indic digit (CoreFoundation)", integer("\xD9\xA3"), kNone},
      {"integer as a reference (CoreFoundation)", integer("&#49;"), kNone},
      {"integer in a CDATA section (CoreFoundation)", integer("<![CDATA[5]]>"), kNone},
      {"integer around a comment (CoreFoundation)", integer("1<!--c-->2"), kNone},
      {"real", real("1.5"), ok},
      {"real forms",
       doc("<array><real>1.</real><real>.5</real><real>-1e5</real><real>+2.5E-3</real>"
           "<real> "
           "7</real><real>1e999</real><real>&#49;.5</real><real><![CDATA[2]]></real></array>"),
       ok},
      {"real, named values",
       doc("<array><real>nan</real><real>NaN</real><real>inf</real><real>-INF</real>"
           "<real>+inf</real><real>Infinity</real><real>-infinity</real></array>"),
       ok},
      {"real, a word", real("one"), kNone},
      {"real, empty", real(""), kNone},
      {"real, self-closed", doc("<real/>"), kNone},
      {"real, exponent without digits", real("1e"), kNone},
      {"real, point alone", real("."), kNone},
      {"real, hexadecimal", real("0x1p3"), kNone},
      {"real, white space after (CoreFoundation)", real("1.5 "), kNone},
      {"real, signed nan (CoreFoundation)", real("+nan"), kNone},
      {"real, nan after white space (CoreFoundation)", real(" nan"), kNone},
      {"real with an underscore (CoreFoundation)", real("1_0.5"), kNone},
      {"date", date("2020-01-01T00:00:00Z"), ok},
      {"date, leap day", date("2000-02-29T23:59:59Z"), ok},
      {"date, a word", date("yesterday"), kNone},
      {"date, empty", date(""), kNone},
      {"date, self-closed", doc("<date/>"), kNone},
      {"date without a time (CoreFoundation)", date("2020-01-01Z"), kNone},
      {"date with text after it (CoreFoundation)", date("2020-01-01T00:00:00Zjunk"), kNone},
      {"date after white space", date(" 2020-01-01T00:00:00Z"), kNone},
      {"date, year 0 (plistlib)", date("0000-01-01T00:00:00Z"), kNone},
      {"date, five-digit year (plistlib)", date("10000-01-01T00:00:00Z"), kNone},
      {"date, negative year (plistlib)", date("-2020-01-01T00:00:00Z"), kNone},
      {"date, month 13 (plistlib)", date("2020-13-01T00:00:00Z"), kNone},
      {"date, 31 April (plistlib)", date("2020-04-31T00:00:00Z"), kNone},
      {"date, 29 February 2021 (plistlib)", date("2021-02-29T00:00:00Z"), kNone},
      {"date, 29 February 1900 (plistlib)", date("1900-02-29T00:00:00Z"), kNone},
      {"date, hour 24 (plistlib)", date("2020-01-01T24:00:00Z"), kNone},
      {"date, second 60 (plistlib)", date("2020-01-01T00:00:60Z"), kNone},
      {"date as references (CoreFoundation)", date("&#50;020-01-01T00:00:00Z"), kNone},
      {"data", data("AAE="), ok},
      {"data over lines", data("\n\tAAECAwQF\n\tBgc=\n"), ok},
      {"data, empty", data(""), ok},
      {"data, self-closed (CoreFoundation)", doc("<data/>"), kNone},
      {"data, not base64 (plistlib)", data("not base64!!"), kNone},
      {"data, a quad cut short (plistlib)", data("AA"), kNone},
      {"data, one character too many (plistlib)", data("AAAAA"), kNone},
      {"data, padding in the middle (plistlib)", data("AB=C"), kNone},
      {"data, text after the padding is ignored (plistlib)", data("AA==garbage!!"), ok},
      {"data, stray characters are skipped (plistlib)", data("A*A-A.A"), ok},
      {"data with a reference", data("&#65;AAA"), ok},
      {"data in a CDATA section (CoreFoundation)", data("<![CDATA[AAAA]]>"), kNone},
      {"data holding a byte above 0x7F (CoreFoundation)",
       data("AA\xC3\xA9"
            "AA"),
       kNone},
      {"data holding a reference to a character above 0x7F", data("AA&#233;AA"), ok},
      {"data around a comment (CoreFoundation)", data("AA<!--c-->AA"), kNone},
      {"booleans", doc("<array><true/><false/><true></true><false></false ></array>"), ok},
      {"true holding text (CoreFoundation)", doc("<true>yes</true>"), kNone},
      {"true holding white space (CoreFoundation)", doc("<true> </true>"), kNone},
      {"false holding a comment (CoreFoundation)", doc("<false><!--c--></false>"), kNone},
      {"string around a comment (CoreFoundation)", doc("<string>a<!--c-->b</string>"), kNone},
      {"string around an instruction (CoreFoundation)", doc("<string>a<?pi x?>b</string>"), kNone},
      {"key around a comment (CoreFoundation)", doc("<dict><key>a<!--c-->b</key><true/></dict>"),
       kNone},
      {"reference of eight digits", doc("<string>&#x00000041;&#00000065;</string>"), ok},
      {"reference of nine digits (CoreFoundation)", doc("<string>&#x000000041;</string>"), kNone},
  };
  for (const XmlCase& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT_EQ records a mismatch and goes on, so one run lists every leaf whose treatment has
    // changed.
    EXPECT_EQ(plist_string_value(c.doc, "K"), c.expected);
  }
}

}  // namespace
