/*
 * Builds the text of a listing as one string, passing each name, path and error message through
 * the escaping function. Because that escapes tabs and newlines, the ones left in the output are
 * separators, and an entry stays on one line whatever its name holds.
 */
#include "phone/folder_listing_text.h"

#include <cstdint>
#include <cstdio>

namespace tavlio {

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // char may be signed, and bytes from 0x80 up would then be below 0x20; unsigned, they pass
    // through unchanged, which keeps UTF-8 names readable.
    uint8_t b = uint8_t(c);
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (b < 0x20 || b == 0x7F) {
      // Room for the backslash, the x, two digits and the terminating zero.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(b));
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string formatListing(const FolderListing& listing) {
  std::string out = "name: " + printable(listing.name) + "\n";
  out += "path: " + printable(listing.path) + "\n";
  // A parent that is set but empty means the list of top folders; no parent at all prints no line.
  if (listing.parent)
    out += "parent: " + (listing.parent->empty() ? "(top folders)" : printable(*listing.parent)) +
           "\n";
  if (listing.error)
    out += "error: " + printable(*listing.error) + "\n";
  out += "entries: " + std::to_string(listing.entries.size()) + "\n";
  for (const auto& e : listing.entries) {
    if (e.isFolder)
      out += "folder  " + printable(e.name) + "/\t" + printable(e.path) + "\n";
    else
      out += "file    " + printable(e.name) + "\t" + std::to_string(e.size) + " bytes\t" +
             printable(e.path) + "\n";
  }
  return out;
}

}  // namespace tavlio
