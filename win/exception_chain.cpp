#include "win/exception_chain.h"

#include <cstddef>

namespace vex {

static_assert(sizeof(void*) == 4, "fs:[0] heads the exception chain on i686 only");

FrameFlag::FrameFlag(bool& flag) noexcept : flag_(&flag) {
  static_assert(offsetof(FrameFlag, record_) == 0);
  *flag_ = true;
  record_.Next = ExceptionChainHead();
  record_.Handler = Handle;
  SetExceptionChainHead(&record_);
}

FrameFlag::~FrameFlag() {
  SetExceptionChainHead(record_.Next);
  *flag_ = false;
}

// Called in a search (the flag stays: the frame lives on if the exception is taken
// further in, or continued) and in an unwind, after which the frame is gone. Declared
// as the headers type the routine; the system's dispatcher restores the stack pointer
// after the call, so the calling convention does not matter here.
EXCEPTION_DISPOSITION NTAPI FrameFlag::Handle(EXCEPTION_RECORD* exception, void* record, CONTEXT*, void*) {
  if (exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    *static_cast<FrameFlag*>(record)->flag_ = false;
  return ExceptionContinueSearch;
}

}  // namespace vex
