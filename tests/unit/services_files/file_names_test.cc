/*
 * Table-driven checks of the pure text functions behind file handling: making a received name
 * usable as one path component, splitting and numbering names, ordering them for display and
 * resolving paths as text. Lengths are limits in bytes, not characters, so the long inputs are
 * chosen to make a cut fall inside a multi-byte character.
 */
#include <gtest/gtest.h>

#include "services/files/file_names.h"
#include "services/files/natural_order.h"
#include "services/files/path_text.h"
#include "base/utf8_text.h"

namespace tavlio {
namespace {

using namespace std::string_literals;

struct NameCase {
  std::string raw;
  std::string expected;
};

TEST(SafeNameComponent, HostileNamesBecomeOneVisibleComponent) {
  // Separators and zero bytes become dashes, and leading dots are dropped. So "../../x" first
  // turns into "..-..-x" and then into "-..-x"; a name with nothing left becomes the fallback. The
  // s suffix on the zero-byte case keeps the whole literal, which would otherwise end at the zero.
  const NameCase cases[] = {
      {"../../x", "-..-x"},
      {"/etc/passwd", "-etc-passwd"},
      {"..", "file"},
      {".", "file"},
      {"...", "file"},
      {".hidden", "hidden"},
      {"", "file"},
      {"a\0b.txt"s, "a-b.txt"},
      {"a/b.txt", "a-b.txt"},
      {"tab\there\x7f\n", "tabhere"},
      {"c1\xC2\x85x", "c1x"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
      {"report.pdf", "report.pdf"},
      {"caf\xC3\xA9 menu.txt", "caf\xC3\xA9 menu.txt"},
      // Invisible and reordering characters that would disguise a name (with a right-to-left
      // override, "invoice<RLO>fdp.exe" shows as "invoiceexe.pdf").
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"\u2066a\u2069\u200Eb\u200Fc\u061C", "abc"},
      {"zero\u200Bwidth\uFEFF\u2060.txt", "zerowidth.txt"},
      {"soft\u00ADhyphen\u2028line", "softhyphenline"},
      {"tag\U000E0041\U000E007F", "tag"},
      {".\u202E.hidden", "hidden"},
      {"\u202E", "file"},
      {"emoji \U0001F469\u200D\U0001F4BB kept", "emoji \U0001F469\u200D\U0001F4BB kept"},
  };
  for (const NameCase& c : cases) {
    std::string safe = safeNameComponent(c.raw, "file");
    EXPECT_EQ(safe, c.expected) << "raw: " << c.raw;
    // Checked on each result besides the exact match, so a wrong expectation added to the table
    // cannot let a separator or a hidden name through.
    EXPECT_EQ(safe.find('/'), std::string::npos);
    EXPECT_EQ(safe.find('\0'), std::string::npos);
    EXPECT_FALSE(safe.starts_with('.'));
  }
}

TEST(SafeNameComponent, LongNamesAreCutOnCharacterBoundaries) {
  std::string ascii(300, 'a');
  EXPECT_EQ(safeNameComponent(ascii, "file").size(), 255u);

  std::string twoByte;
  for (int i = 0; i < 150; ++i)
    twoByte += "\xC3\xA9";  // 300 bytes
  std::string cut = safeNameComponent(twoByte, "file");
  // The limit of 255 bytes is odd, so 127 two-byte characters fit and the last byte stays unused.
  EXPECT_EQ(cut.size(), 254u);
  EXPECT_TRUE(isValidUtf8(cut));

  std::string fourByte;
  for (int i = 0; i < 70; ++i)
    fourByte += "\xF0\x9F\x93\xB7";  // 280 bytes
  cut = safeNameComponent(fourByte, "file");
  // 63 characters of four bytes make 252; a 64th would need 256.
  EXPECT_EQ(cut.size(), 252u);
  EXPECT_TRUE(isValidUtf8(cut));
}

TEST(SplitExtension, Cases) {
  // The split is at the last dot, and a dot at the very end starts no extension. In "-..-x" the
  // second dot divides, leaving "-." and "-x".
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"photo.jpg", "photo", "jpg"}, {"archive.tar.gz", "archive.tar", "gz"},
      {"notes", "notes", ""},        {"ends.", "ends.", ""},
      {"-..-x", "-.", "-x"},
  };
  for (const auto& [name, base, extension] : cases) {
    NameParts parts = splitExtension(name);
    EXPECT_EQ(parts.base, base) << name;
    EXPECT_EQ(parts.extension, extension) << name;
  }
}

TEST(NumberedName, NumbersGoBeforeTheExtensionAndStayWithinTheLimit) {
  // Number 1 stands for the first file of that name and adds nothing; numbering becomes visible
  // from 2.
  EXPECT_EQ(numberedName({"photo", "jpg"}, 1), "photo.jpg");
  EXPECT_EQ(numberedName({"photo", "jpg"}, 2), "photo 2.jpg");
  EXPECT_EQ(numberedName({"notes", ""}, 3), "notes 3");

  std::string longName = numberedName({std::string(300, 'b'), "txt"}, 12);
  // The suffix " 12.txt" takes 7 bytes, so the base is cut to 248.
  EXPECT_EQ(longName.size(), 255u);
  EXPECT_TRUE(longName.ends_with("b 12.txt"));

  // An extension too long to keep whole is cut with the base, never leaving a hidden name.
  std::string hugeExtension = numberedName({"x", std::string(300, 'e')}, 2);
  EXPECT_EQ(hugeExtension.size(), 255u);
  EXPECT_TRUE(hugeExtension.starts_with("x.eee"));
  EXPECT_TRUE(hugeExtension.ends_with(" 2"));

  std::string wide;
  for (int i = 0; i < 100; ++i)
    wide += "\xE2\x82\xAC";  // 300 bytes
  // The suffix takes 6 bytes and leaves 249, room for 83 three-byte characters.
  std::string cut = numberedName({wide, "pdf"}, 7);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_TRUE(isValidUtf8(cut));
  EXPECT_TRUE(cut.ends_with(" 7.pdf"));
}

TEST(NaturalOrder, NumbersByValueIgnoringCase) {
  std::vector<std::string> names = {"file10", "File9", "file2",  "b",      "A",       "file01",
                                    "file1",  "a",     "file9b", "x100y2", "x100y10", "x20"};
  std::sort(names.begin(), names.end(), naturalLess);
  // Names that are equal by value and case-insensitively still have a fixed order: "A" before "a",
  // and "file1" before "file01".
  std::vector<std::string> expected = {"A",     "a",      "b",      "file1", "file01", "file2",
                                       "File9", "file9b", "file10", "x20",   "x100y2", "x100y10"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(naturalCompare("same", "same"), 0);
  // Names differing only in case must not compare as equal, or their order in a sorted list would
  // be left open.
  EXPECT_NE(naturalCompare("Same", "same"), 0);
  // Very long digit runs compare without overflow.
  EXPECT_LT(naturalCompare("v99999999999999999999", "v100000000000000000000"), 0);
}

TEST(StandardizePath, ResolvesDotsLexically) {
  // Relative paths start from the second argument, here /home/user, and going up from the root
  // stays at the root.
  const std::tuple<std::string, std::string> cases[] = {
      {"/home/user/./Documents/", "/home/user/Documents"},
      {"/home/user/Documents/../Downloads", "/home/user/Downloads"},
      {"/../../etc", "/etc"},
      {"//a//b", "/a/b"},
      {"/", "/"},
      {"..", "/home"},
      {"Music", "/home/user/Music"},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(standardizePath(path, "/home/user"), expected) << path;
  EXPECT_EQ(parentPath("/home/user"), "/home");
  EXPECT_EQ(parentPath("/home"), "/");
  EXPECT_EQ(lastPathComponent("/a/b.txt"), "b.txt");
  EXPECT_EQ(joinPath("/", "x"), "/x");
}

}  // namespace
}  // namespace tavlio
