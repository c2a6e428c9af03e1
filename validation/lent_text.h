// A text the validator lends the plug-in for one call, laid out as an automation
// string on pages of its own: read-only while it is lent, so that a write into it
// faults at once, and unreadable once the call has returned, so that a plug-in that
// kept it faults when it reads it later. The fault comes inside the call that did
// it, where the check that lent the text tells it (LentTextFault).
//
// The pages stay reserved, unreadable, for as long as the check's process runs: a
// text lent later cannot take their place, so a stale read always faults.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "abi/ZVPluginIntf.h"
#include "validation/probed_plugin.h"

namespace vex::validate {

class LentText {
 public:
  // `what` names it in a finding: "the language", "the event's first text".
  LentText(const wchar_t* text, const char* what);
  ~LentText();
  LentText(const LentText&) = delete;
  LentText& operator=(const LentText&) = delete;

  HostText get() const { return text_; }
  // Whether it still holds what it was made with and is on the books as lent.
  bool Intact() const;
  // The call has returned: from now on it cannot be read.
  void Withdraw();

 private:
  HostText text_;
};

// What a fault that left a call says about a lent text, when its address is one:
// "wrote into the lent language \"english\" (at 0x...)...". Nothing otherwise.
std::optional<std::string> LentTextFault(const CallResult& call, const std::string& slot);

}  // namespace vex::validate
