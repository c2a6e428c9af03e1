// Whether this process can show a window: a check that needs one is skipped without
// it, and the checks that call Configure where they can leave it out.
#pragma once

namespace vex::validate {

bool CanShowWindows();

}  // namespace vex::validate
