/*
 * Finds a check by its exact name, returning a pointer into the caller's table.
 */
#include "validation/check_info.h"

namespace vex::validate {

const CheckInfo* FindCheck(const CheckTable& checks, const std::string& name) {
  for (const CheckInfo& check : checks) {
    if (name == check.name) return &check;
  }
  return nullptr;
}

}  // namespace vex::validate
