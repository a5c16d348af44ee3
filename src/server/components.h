// The component contracts live in session/ (both the server and the features include them);
// this header remains for the screen library until it includes session/components.h itself.
#pragma once

#include "session/components.h"
