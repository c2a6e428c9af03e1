#include "plugin/boundary.h"

#include <windows.h>

#include <new>

#include "core/failure.h"
#include "abi/ZVPluginIntf.h"
#include "win/text_conversion.h"

namespace vex::boundary {
namespace {

// Kept until the next failure: the host may read it long after the slot has left.
std::wstring g_message;

constexpr wchar_t kOutOfMemory[] = L"Out of memory";

std::string MessageOfCurrentException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown failure";
  }
}

}  // namespace

void RememberCurrentFailure() noexcept {
  try {
    g_message = ToWide(MessageOfCurrentException());
  } catch (...) {
    g_message.clear();  // no memory even for the message: the fixed text below
  }
}

const std::wstring& RememberedMessage() noexcept { return g_message; }

void RaiseRememberedFailure() noexcept {
  const wchar_t* message = g_message.empty() ? kOutOfMemory : g_message.c_str();
  const ULONG_PTR parameters[1] = {reinterpret_cast<ULONG_PTR>(message)};
  RaiseException(kVexlorinFailureCode, 0, 1, parameters);
}

}  // namespace vex::boundary
