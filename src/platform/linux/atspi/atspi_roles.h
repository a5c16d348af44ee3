// The one table from AT-SPI roles to the roles the host distinguishes. Pure; any thread.
#pragma once

#include "platform/accessibility.h"

namespace tavlio {

// `role` is an AtspiRole value; `editable` the element's EDITABLE state (an editable combo box is
// a text field's kin, a fixed one a pop-up button).
ElementRole elementRoleForAtspi(int role, bool editable);

}  // namespace tavlio
