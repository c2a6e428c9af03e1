#include "plugin/boundary.h"

#include <windows.h>

#include "abi/ZVPluginIntf.h"
#include "plugin/module_state.h"
#include "win/text_conversion.h"

namespace vex::boundary {
namespace {

// Needs no memory, for when there was none even for the message.
constexpr wchar_t kOutOfMemory[] = L"Out of memory";

}  // namespace

// The message is handed out as a terminated text, so a zero inside it (a reply's
// speed may quote one) ends it there.
void RememberFailure(Failure failure) noexcept {
  WideText& message = Module().failure_message;
  if (!ToWide(failure.c_str(), message).ok()) message.Clear();
}

void RaiseRememberedFailure() noexcept {
  const WideText& message = Module().failure_message;
  const wchar_t* text = message.empty() ? kOutOfMemory : message.data();
  const ULONG_PTR parameters[1] = {reinterpret_cast<ULONG_PTR>(text)};
  RaiseException(kVexlorinFailureCode, 0, 1, parameters);
}

}  // namespace vex::boundary
