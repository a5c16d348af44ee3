// The human-readable form of a FolderListing that "tavlio-phone ls" prints. Pure.
#pragma once

#include <string>

#include "protocol/records.h"

namespace tavlio {

// Header lines, then one line per entry; names and paths have control characters shown as
// "\xNN" so that a file name cannot drive the terminal.
std::string formatListing(const FolderListing& listing);
// `text` with control characters (C0, DEL) and backslashes escaped ("\n", "\t", "\\", "\x1b").
std::string printable(const std::string& text);

}  // namespace tavlio
