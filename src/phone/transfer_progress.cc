/*
 * Turns byte counts into occasional progress lines; update() limits them by time and by change of
 * text, and finish() closes the series once.
 */
#include "phone/transfer_progress.h"

namespace tavlio {

TransferProgress::TransferProgress(const SerialQueue& clock,
                                   std::string label,
                                   std::function<void(const std::string&)> print)
    : clock_(clock), label_(std::move(label)), print_(std::move(print)), last_(clock.now()) {}

std::string TransferProgress::line(int64_t done, int64_t total) const {
  if (total <= 0)
    return label_ + ": " + std::to_string(done) + " bytes";
  // Rounds down, so 100 appears only when done reaches total: 1999 of 2000 gives 99.
  int64_t percent = done >= total ? 100 : done * 100 / total;
  return label_ + ": " + std::to_string(percent) + "%";
}

void TransferProgress::update(int64_t done, int64_t total) {
  if (finished_)
    return;
  double now = clock_.now();
  if (now - last_ < kProgressInterval)
    return;
  std::string text = line(done, total);
  // An unchanged text leaves last_ alone, so the next new percentage prints without another wait.
  if (text == lastText_)
    return;
  last_ = now;
  lastText_ = text;
  ++lines_;
  if (print_)
    print_(text);
}

void TransferProgress::finish() {
  if (finished_)
    return;
  finished_ = true;
  std::string text = label_ + ": 100%";
  // Adds nothing if no line was printed before or if update() already showed 100%.
  if (lines_ == 0 || text == lastText_)
    return;
  ++lines_;
  if (print_)
    print_(text);
}

}  // namespace tavlio
