// The result of a step that can fail: its value, or the Failure that stopped it.
//
// There is no conversion to bool: a Result<bool> or a Result<std::optional<...>> would
// then have two tests that look alike, of the step and of its value. ok() asks for the
// step's.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "core/check.h"
#include "core/failure.h"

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
