// The result of a step that can fail: its value, or the Failure that stopped it.
//
// There is no conversion to bool: a Result<bool> or a Result<std::optional<...>> would
// then have two tests that look alike, of the step and of its value. ok() asks for the
// step's.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "core/failure.h"

// Whether a misused Result (the value of one that failed, the failure of one that
// succeeded) stops the program. The build defines VEX_CHECKED to 1 for every target,
// the DLL's own code included: the shipped DLL is the build that is tested, and every
// access the code makes stands behind its ok() test, so the optimiser proves each
// check true and drops it (the DLL is the same to the byte, by either compiler, with
// and without the checks), while an access that lacks the test traps, in the tests
// and in a host, instead of reading the wrong member of the union. Compiled without
// the build's definition, the checks follow NDEBUG.
#if !defined(VEX_CHECKED)
#if defined(NDEBUG)
#define VEX_CHECKED 0
#else
#define VEX_CHECKED 1
#endif
#endif

// Stops the program when `condition` is false, in a checked build. The DLL has no C
// runtime start-up and no abort(): the trap instruction needs neither.
#if VEX_CHECKED
#define VEX_CHECK(condition) ((condition) ? static_cast<void>(0) : __builtin_trap())
#else
#define VEX_CHECK(condition) static_cast<void>(0)
#endif

namespace vex {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) noexcept : ok_(true) { ::new (&value_) T(std::move(value)); }
  Result(Failure failure) noexcept : ok_(false) { ::new (&failure_) Failure(std::move(failure)); }
  Result(Result&& other) noexcept : ok_(other.ok_) {
    if (ok_) {
      ::new (&value_) T(std::move(other.value_));
    } else {
      ::new (&failure_) Failure(std::move(other.failure_));
    }
  }
  Result& operator=(Result&&) = delete;
  Result(const Result&) = delete;
  ~Result() {
    if (ok_) {
      value_.~T();
    } else {
      failure_.~Failure();
    }
  }

  bool ok() const noexcept { return ok_; }

  // The value of a step that succeeded.
  T& operator*() noexcept {
    VEX_CHECK(ok_);
    return value_;
  }
  const T& operator*() const noexcept {
    VEX_CHECK(ok_);
    return value_;
  }
  T* operator->() noexcept {
    VEX_CHECK(ok_);
    return &value_;
  }
  const T* operator->() const noexcept {
    VEX_CHECK(ok_);
    return &value_;
  }

  // The failure of a step that failed.
  const Failure& failure() const noexcept {
    VEX_CHECK(!ok_);
    return failure_;
  }
  Failure TakeFailure() noexcept {
    VEX_CHECK(!ok_);
    return std::move(failure_);
  }

 private:
  bool ok_;
  union {
    T value_;
    Failure failure_;
  };
};

// The result of a step that has no value of its own.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() noexcept = default;
  Result(Failure failure) noexcept : ok_(false), failure_(std::move(failure)) {}
  Result(Result&&) noexcept = default;
  Result& operator=(Result&&) = delete;
  Result(const Result&) = delete;

  bool ok() const noexcept { return ok_; }

  // The failure of a step that failed.
  const Failure& failure() const noexcept {
    VEX_CHECK(!ok_);
    return failure_;
  }
  Failure TakeFailure() noexcept {
    VEX_CHECK(!ok_);
    return std::move(failure_);
  }

 private:
  bool ok_ = true;
  Failure failure_ = Failure::OutOfMemory();  // a constant: holds nothing while ok_
};

using Status = Result<void>;

inline Status Ok() noexcept {
  return {};
}

namespace detail {

// What VEX_TRY yields of a step that succeeded: its value, to be moved out, or
// nothing for a Status.
template <typename T>
T&& ValueOf(Result<T>& result) noexcept {
  return std::move(*result);
}
inline void ValueOf(Status&) noexcept {}

}  // namespace detail

}  // namespace vex

// Ends the calling function with the step's failure, if it failed; otherwise yields the
// step's value, moved out (`auto file = VEX_TRY(Open());`), or nothing for a Status
// (`VEX_TRY(Save());`). The function must return a Result or a Status. A statement
// expression, which both of the project's compilers know: only that lets an
// expression end the function around it. Not to be nested inside another VEX_TRY's
// step.
#define VEX_TRY(step)                                                \
  ({                                                                 \
    auto vex_try_result_ = (step);                                   \
    if (!vex_try_result_.ok()) return vex_try_result_.TakeFailure(); \
    ::vex::detail::ValueOf(vex_try_result_);                         \
  })
