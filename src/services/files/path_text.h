// Lexical path handling for the paths the phone sends: no file-system access.
#pragma once

#include <string>
#include <string_view>

namespace tavlio {

// An absolute path with "." and ".." resolved and repeated or trailing "/" removed; ".." never
// climbs above "/". A relative path is taken relative to `base` (itself absolute).
std::string standardizePath(std::string_view path, std::string_view base = "/");
// The enclosing folder of a standardised path ("/" for "/" and for "/x").
std::string parentPath(std::string_view path);
// The last component ("" for "/").
std::string lastPathComponent(std::string_view path);
// `folder` + "/" + `name`, with no doubled slash.
std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace tavlio
