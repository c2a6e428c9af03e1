// The result of a step that can fail: its value, or the Failure that stopped it.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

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
  explicit operator bool() const noexcept { return ok_; }

  T& operator*() noexcept { return value_; }
  const T& operator*() const noexcept { return value_; }
  T* operator->() noexcept { return &value_; }
  const T* operator->() const noexcept { return &value_; }

  const Failure& failure() const noexcept { return failure_; }
  Failure TakeFailure() noexcept { return std::move(failure_); }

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
  explicit operator bool() const noexcept { return ok_; }
  const Failure& failure() const noexcept { return failure_; }
  Failure TakeFailure() noexcept { return std::move(failure_); }

 private:
  bool ok_ = true;
  Failure failure_ = Failure::OutOfMemory();  // a constant: holds nothing while ok_
};

using Status = Result<void>;

inline Status Ok() noexcept { return {}; }

}  // namespace vex

// Ends the calling function with the step's failure, if it failed. The function must
// return a Result or a Status.
#define VEX_TRY(step)                                    \
  do {                                                   \
    if (auto vex_try_result_ = (step); !vex_try_result_) \
      return vex_try_result_.TakeFailure();              \
  } while (false)
