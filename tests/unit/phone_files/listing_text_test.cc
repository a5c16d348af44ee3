/*
 * Checks the plain text made from a folder listing: header lines, then one tab-separated line for
 * each entry. The three tests cover an ordinary folder, the special parent and error cases, and
 * names carrying control characters.
 */
#include <gtest/gtest.h>

#include "phone/folder_listing_text.h"

namespace tavlio {
namespace {

TEST(ListingText, HeaderParentAndEntries) {
  // Folders get a trailing "/" and no size, files get their size in bytes. The time 3.0 of a.txt
  // does not appear in the text.
  FolderListing listing{"/home/u/Documents",
                        "Documents",
                        "/home/u",
                        {FolderEntry{"Taxes", "/home/u/Documents/Taxes", true, 0, std::nullopt},
                         FolderEntry{"a.txt", "/home/u/Documents/a.txt", false, 12, 3.0}},
                        std::nullopt};
  EXPECT_EQ(formatListing(listing),
            "name: Documents\n"
            "path: /home/u/Documents\n"
            "parent: /home/u\n"
            "entries: 2\n"
            "folder  Taxes/\t/home/u/Documents/Taxes\n"
            "file    a.txt\t12 bytes\t/home/u/Documents/a.txt\n");
}

TEST(ListingText, RootsParentAndErrors) {
  // An absent parent leaves the line out, while an empty one, as below, is printed as "(top
  // folders)".
  FolderListing roots{"", "vm", std::nullopt, {}, std::nullopt};
  EXPECT_EQ(formatListing(roots), "name: vm\npath: \nentries: 0\n");
  FolderListing home{"/home/u", "u", "", {}, "This folder can't be opened."};
  EXPECT_EQ(formatListing(home),
            "name: u\npath: /home/u\nparent: (top folders)\nerror: This folder can't be opened.\n"
            "entries: 0\n");
}

TEST(ListingText, ControlCharactersCannotReachTheTerminal) {
  // The backslash itself is doubled, so a name that really contains "\n" as two characters cannot
  // be taken for an escaped newline.
  EXPECT_EQ(printable("a\nb\tc\\d\x1b[2J\x7f"), "a\\nb\\tc\\\\d\\x1b[2J\\x7f");
  FolderListing listing{
      "/x", "x", "/", {FolderEntry{"evil\n\x1b]0;t\x07", "/x/e", false, 1, {}}}, std::nullopt};
  std::string text = formatListing(listing);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // The tabs and the final newline here are the format's own; those in a name come out escaped.
  EXPECT_NE(text.find("file    evil\\n\\x1b]0;t\\x07\t1 bytes\t/x/e\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavlio
