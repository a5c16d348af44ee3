/*
 * Turns each remote connection failure into the sentence shown to the user, and wraps the same
 * sentence in a StreamError for transports to report.
 */
#include "anywhere/anywhere_error.h"

namespace tavlio {

const char* describe(AnywhereError error) {
  switch (error) {
    case AnywhereError::macOffline:
      return "Your Mac isn't online. Make sure it's awake, connected to the internet, and Tavlio "
             "is open.";
    case AnywhereError::unreachable:
      return "Couldn't reach Tavlio's connection service. Check your internet connection.";
    case AnywhereError::timedOut:
      return "Couldn't find a path to your Mac. Try again in a moment.";
    case AnywhereError::notConfigured:
      return "Connecting from anywhere isn't set up yet.";
  }
  // Reached only by a value outside the four cases. Having no default lets compilers warn about an
  // unhandled one.
  return "";
}

StreamError streamError(AnywhereError error) {
  return StreamError{describe(error)};
}

}  // namespace tavlio
