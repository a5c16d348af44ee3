// attach(SessionOutput) lives apart so that only hosts that send to a real session link the codec.
#include "screen/input/input_session.h"

namespace tavlio {

void InputSession::attach(std::shared_ptr<SessionOutput> output) {
  reports_->attach(std::make_shared<SessionOutputReports>(std::move(output)));
}

}  // namespace tavlio
