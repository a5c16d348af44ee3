// A throw-away folder tree for the file-system probes: write("sys/class/x/y", "text").
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tavlio {

// Creates a uniquely named folder under the system's temporary directory and removes it with all
// its contents on destruction, so root() names an existing folder only while the object lives.
// Paths given to write() and dir() must be relative, because joining an absolute path to root_
// would discard root_.
class FixtureTree {
 public:
  FixtureTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavlio-fixture-XXXXXX");
    root_ = mkdtemp(pattern.data());
  }
  ~FixtureTree() {
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void write(const std::string& rel, const std::string& text) {
    std::filesystem::path p = std::filesystem::path(root_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
  }
  void dir(const std::string& rel) {
    std::filesystem::create_directories(std::filesystem::path(root_) / rel);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace tavlio
