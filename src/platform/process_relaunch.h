// This process as the hang watchdog sees it: whether a debugger is attached, and starting a
// fresh copy of the program (same executable, same arguments) once this one has exited, so the
// new copy finds the control socket and the port free.
#pragma once

namespace tavlio {

class DebuggerProbe {
 public:
  virtual ~DebuggerProbe() = default;
  // True while a debugger (or any tracer) is attached. Callable from any thread.
  virtual bool isBeingTraced() = 0;
};

class Relauncher {
 public:
  virtual ~Relauncher() = default;
  // Arranges the fresh copy, then ends this process at once with status 1, without the normal
  // termination path. Does not return on a real system. Callable from any thread.
  virtual void relaunchAfterHang() = 0;
  // Arranges the fresh copy to start after this process has exited and returns; the caller
  // then terminates normally. A failure to arrange it is ignored.
  virtual void relaunchAfterExit() = 0;
};

}  // namespace tavlio
