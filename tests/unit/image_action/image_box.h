#pragma once
// The image whose surroundings the control-finding tests lay out.

#include "cdp/locator.h"

namespace image_action_test {

// A 400 x 400 image at (100, 100): its lower-right corner is (500, 500).
inline const cdp::Box IMAGE{100, 100, 400, 400};

}  // namespace image_action_test
