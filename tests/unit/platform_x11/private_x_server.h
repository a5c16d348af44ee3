// An X server of the test's own, so that what other tests draw on the shared display cannot
// disturb the pictures checked here. Only made when the run has a display at all ($DISPLAY);
// falls back to $DISPLAY when no Xvfb can be started.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavlio {

class PrivateXServer {
 public:
  PrivateXServer(int width, int height);
  ~PrivateXServer();
  // ":N", or empty when the run has no display (the test should skip).
  const std::string& name() const { return name_; }
  // Ends the server now (a private one only); connections to it break.
  void stop();

 private:
  std::string name_;
  pid_t pid_ = -1;
};

}  // namespace tavlio
