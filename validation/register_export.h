// The export a host looks for, RegisterPlugIn, under the names compilers give it when
// nobody told them otherwise: the validator tells such a plug-in what to mend rather
// than take it for no plug-in.
#pragma once

#include <optional>
#include <string>

#include "harness/pe_image.h"

namespace vex::validate {

// A name the module exports that was meant to be RegisterPlugIn, with what made it
// so and how to mend it: "RegisterPlugIn@4 (stdcall decoration); export it ...".
std::optional<std::string> ExportMeantAsRegisterPlugIn(const PeImage& image);

}  // namespace vex::validate
