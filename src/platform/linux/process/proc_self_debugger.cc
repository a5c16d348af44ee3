/*
 * Looks for a tracer by reading the status text afresh at each call and parsing its TracerPid
 * line; an unreadable file or a text without that line counts as not traced.
 */
#include "platform/linux/process/proc_self_debugger.h"

#include <fstream>
#include <sstream>

namespace tavlio {

bool ProcSelfDebugger::tracedIn(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  const std::string key = "TracerPid:";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0)
      continue;
    std::istringstream value(line.substr(key.size()));
    long pid = 0;
    return (value >> pid) && pid != 0;
  }
  return false;
}

bool ProcSelfDebugger::isBeingTraced() {
  std::ifstream in(path_);
  std::stringstream s;
  s << in.rdbuf();
  return tracedIn(s.str());
}

}  // namespace tavlio
