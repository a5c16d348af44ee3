// SimPasteboard: an in-memory clipboard with a change count, for tests. copy() stands for
// another app copying; reads are counted so tests can check what a poll touched. Thread-safe.
#pragma once

#include <mutex>

#include "platform/pasteboard.h"

namespace tavlio {

class SimPasteboard : public Pasteboard {
 public:
  // Another app puts `text` (or no text) on the clipboard, offered in `types`.
  void copy(std::optional<std::string> text,
            std::vector<std::string> types = {"public.utf8-plain-text"});
  // setString fails while set.
  void setWritable(bool writable);
  int typeReads() const;
  int stringReads() const;

  int64_t changeCount() override;
  std::vector<std::string> types() override;
  std::optional<std::string> string() override;
  bool setString(const std::string& text) override;

 private:
  mutable std::mutex lock_;
  int64_t changeCount_ = 1;
  std::optional<std::string> text_;
  std::vector<std::string> types_;
  bool writable_ = true;
  int typeReads_ = 0;
  int stringReads_ = 0;
};

}  // namespace tavlio
