// The thread's chain of structured-exception records (fs:[0] on i686), and a flag
// that a frame holds up for as long as it lives.
//
// A host may fail inside a call of ours by raising a structured exception that it
// unwinds to a frame of its own. The module is built without C++ exceptions, so no
// destructor of ours runs on the way. What Windows does run is the handler of every
// record of the chain between the raiser and the frame that took the exception: it
// calls each with EXCEPTION_UNWINDING, then unlinks the record. A record of ours in
// that chain is therefore how a frame of ours learns that it is gone.
#pragma once

#include <windows.h>

namespace vex {

// The head of the calling thread's chain, and its replacement. (NtCurrentTeb's
// intrinsic trips GCC 12's array-bounds check, so plain asm.)
inline EXCEPTION_REGISTRATION_RECORD* ExceptionChainHead() noexcept {
  EXCEPTION_REGISTRATION_RECORD* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}
inline void SetExceptionChainHead(EXCEPTION_REGISTRATION_RECORD* head) noexcept {
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// Raises `flag` for the lifetime of the frame that holds this object, and lowers it
// when the object ends: by return, or by an unwind through the frame that ends it
// without its destructor. The object must be a local of that frame (Windows takes no
// record that lies outside the thread's stack), made and ended like any local, so
// that the chain's head is its record whenever it ends by return.
//
// The module's image has no table of registered handlers (no load configuration),
// and is not marked as having no handlers, so Windows accepts the record's handler;
// a test of the module file holds the image to that.
class FrameFlag {
 public:
  explicit FrameFlag(bool& flag) noexcept;
  ~FrameFlag();
  FrameFlag(const FrameFlag&) = delete;
  FrameFlag& operator=(const FrameFlag&) = delete;

 private:
  static EXCEPTION_DISPOSITION NTAPI Handle(EXCEPTION_RECORD* exception, void* record, CONTEXT*, void*);

  EXCEPTION_REGISTRATION_RECORD record_;  // first: the handler is given its address, the object's
  bool* flag_;
};

}  // namespace vex
