/*
 * Turns exceptions raised with kVexlorinFailureCode into a list of messages, which Take hands over
 * and empties. The handler is a plain callback without a context, so the list is global and a new
 * catcher clears it.
 */
#include "harness/failure_catcher.h"

#include <utility>

#include "abi/ZVPluginIntf.h"

namespace vex {
namespace {

std::vector<std::wstring> g_caught;

// The message lives in the module until its next failure: copy it now.
LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  // An exception with another code is passed on to the handlers after this one.
  if (record->ExceptionCode != kVexlorinFailureCode) return EXCEPTION_CONTINUE_SEARCH;
  if (record->NumberParameters >= 1 && record->ExceptionInformation[0]) {
    g_caught.emplace_back(reinterpret_cast<const wchar_t*>(record->ExceptionInformation[0]));
  } else {
    g_caught.emplace_back(L"<failure without a message>");
  }
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

FailureCatcher::FailureCatcher() : handler_(AddVectoredExceptionHandler(1, OnException)) {
  g_caught.clear();
}

FailureCatcher::~FailureCatcher() {
  RemoveVectoredExceptionHandler(handler_);
}

std::vector<std::wstring> FailureCatcher::Take() {
  return std::exchange(g_caught, {});
}

}  // namespace vex
