/*
 * Checks how a file offered by the other side gets its name on disk. The offered name is first
 * cleaned to one visible path component, then numbered when it is taken, and the waiting file is
 * put under the first free name. The name tests work on strings alone; the placing tests use real
 * folders and check that existing files keep their contents and that nothing is left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "phone/phone_files.h"
#include "session_fixture.h"

namespace tavlio {
namespace {

using testing::TempFolder;

// The name as offered, and the exact bytes expected after cleaning.
struct NameCase {
  std::string offered;
  std::string cleaned;
};

class CleanReceivedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CleanReceivedName, GivesOneVisibleComponent) {
  EXPECT_EQ(cleanReceivedName(GetParam().offered), GetParam().cleaned);
}

// Slashes and backslashes become "-" first, then dots and spaces at the front go: "../../x"
// becomes "..-..-x", then "-..-x". A name with nothing left becomes "file". Control characters and
// invisible ones are dropped, including those written as several UTF-8 bytes, while an accented
// letter stays and an invalid byte becomes the replacement character. The "nul" case passes its
// length of 10, because without it the string would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(Names,
                         CleanReceivedName,
                         ::testing::Values(NameCase{"photo.jpg", "photo.jpg"},
                                           NameCase{"../../x", "-..-x"},
                                           NameCase{"/etc/passwd", "-etc-passwd"},
                                           NameCase{"..", "file"},
                                           NameCase{".", "file"},
                                           NameCase{"", "file"},
                                           NameCase{"...", "file"},
                                           NameCase{".bashrc", "bashrc"},
                                           NameCase{"a/b.txt", "a-b.txt"},
                                           NameCase{"dir\\..\\evil.exe", "dir-..-evil.exe"},
                                           NameCase{"  . hidden ", "hidden"},
                                           NameCase{std::string("nul\0in.txt", 10), "nulin.txt"},
                                           NameCase{"esc\x1b[31mred\x7f.txt", "esc[31mred.txt"},
                                           NameCase{"c1\xc2\x9bz.txt", "c1z.txt"},
                                           NameCase{"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
                                           // A right-to-left override would show "exe.txt".
                                           NameCase{"evil\xe2\x80\xaetxt.exe", "eviltxt.exe"},
                                           NameCase{"zero\xe2\x80\x8bwidth", "zerowidth"},
                                           NameCase{"bad\xff.txt", "bad\xef\xbf\xbd.txt"}));

TEST(ReceivedNames, LongNamesKeepTheirExtensionAndFit) {
  std::string longBase(300, 'a');
  // The 304 bytes are cut in the base and not at the end: 251 letters and ".pdf" make 255.
  std::string cleaned = cleanReceivedName(longBase + ".pdf");
  EXPECT_EQ(cleaned.size(), kMaxReceivedNameBytes);
  EXPECT_EQ(cleaned.substr(cleaned.size() - 4), ".pdf");
  // The number must fit within the same limit, so the base shrinks again: 248 letters and the 7
  // bytes of " 12.pdf".
  std::string numbered = numberedReceivedName(cleaned, 12);
  EXPECT_EQ(numbered.size(), kMaxReceivedNameBytes);
  EXPECT_EQ(numbered.substr(numbered.size() - 7), " 12.pdf");

  // A cut never splits a character: 200 two-byte characters cut to 255 bytes keep 127 of them.
  std::string accents;
  for (int i = 0; i < 200; ++i)
    accents += "\xc3\xa9";
  EXPECT_EQ(cleanReceivedName(accents).size(), 254u);
}

TEST(ReceivedNames, NumberingGoesBeforeTheExtension) {
  // Number 1 means the plain name; numbers show from 2 on.
  EXPECT_EQ(numberedReceivedName("photo.jpg", 1), "photo.jpg");
  EXPECT_EQ(numberedReceivedName("photo.jpg", 2), "photo 2.jpg");
  EXPECT_EQ(numberedReceivedName("notes", 3), "notes 3");
  // Only the part after the last dot counts as the extension. A dot at the very end has nothing
  // after it, so the number goes behind it.
  EXPECT_EQ(numberedReceivedName("archive.tar.gz", 2), "archive.tar 2.gz");
  EXPECT_EQ(numberedReceivedName("trailing.", 2), "trailing. 2");
}

TEST(ReceivedNames, PlacingNeverReplacesAnExistingFile) {
  TempFolder dir;
  dir.write("report.pdf", "old");
  dir.write("report 2.pdf", "older");
  dir.write(".incoming", "new");
  // The plain name and number 2 are both taken, so the search goes on to 3.
  auto placed = placeWithoutReplacing(dir.file(".incoming"), dir.path(), "report.pdf");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed.value(), dir.file("report 3.pdf"));
  EXPECT_EQ(dir.read("report.pdf"), "old");
  EXPECT_EQ(dir.read("report 2.pdf"), "older");
  EXPECT_EQ(dir.read("report 3.pdf"), "new");
  // The hidden source is no longer listed: it was moved to its new name, not copied.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"report 2.pdf", "report 3.pdf", "report.pdf"}));
}

TEST(ReceivedNames, AFolderInTheWayIsSkippedLikeAFile) {
  TempFolder dir;
  // TempFolder's destructor only unlinks files, so the test removes this folder itself at the end.
  ASSERT_EQ(::mkdir(dir.file("data").c_str(), 0700), 0);
  dir.write(".incoming", "x");
  auto placed = placeWithoutReplacing(dir.file(".incoming"), dir.path(), "data");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed.value(), dir.file("data 2"));
  ::rmdir(dir.file("data").c_str());
}

// A received file waits on another file system than its folder (a tmpfs, say): it is copied
// beside its target under a hidden name and then named, never replacing, nothing left behind.
TEST(ReceivedNames, PlacingAcrossFileSystemsCopies) {
  TempFolder dir;
  struct stat here {
  }, shm{};
  // Different device numbers mean different file systems, where a plain rename is not possible. If
  // /dev/shm is missing or on the same device, the copying path cannot be reached and the test is
  // skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 ||
      here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string pattern = "/dev/shm/phone-files-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // The stream in the block below is closed before the file is placed, so its contents are written
  // out by then.
  std::string from = pattern + "/.incoming";
  { std::ofstream(from) << "new"; }
  dir.write("report.pdf", "old");
  auto placed = placeWithoutReplacing(from, dir.path(), "report.pdf");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed.value(), dir.file("report 2.pdf"));
  EXPECT_EQ(dir.read("report.pdf"), "old");
  EXPECT_EQ(dir.read("report 2.pdf"), "new");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"report 2.pdf", "report.pdf"}));
  EXPECT_FALSE(std::filesystem::exists(from));
  // This folder lies outside the TempFolder, so it needs its own removal.
  std::filesystem::remove_all(pattern);
}

TEST(ReceivedNames, AMissingFolderIsAnError) {
  TempFolder dir;
  dir.write(".incoming", "x");
  // The target folder was never made. The error must name the intended path, and the source must
  // keep its contents so that the received bytes are not lost.
  auto placed = placeWithoutReplacing(dir.file(".incoming"), dir.file("gone"), "a.txt");
  ASSERT_FALSE(placed);
  EXPECT_NE(placed.error().find("gone/a.txt"), std::string::npos) << placed.error();
  EXPECT_EQ(dir.read(".incoming"), "x");
}

}  // namespace
}  // namespace tavlio
