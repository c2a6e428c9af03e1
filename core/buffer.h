// Growable arrays of plain values, owned, move-only, on the module's heap.
//
// A buffer keeps its capacity when it is cleared or refilled, so a buffer that is
// reused for every event stops allocating once it has room for the largest text. It
// always keeps one zero value past its content, so a text in it can be handed to a
// function that wants a terminated string. Every operation that may need memory says
// whether it got it; nothing aborts.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/memory.h"

namespace vex {

template <typename T>
class Buffer {
  static_assert(std::is_trivially_copyable_v<T>, "a buffer holds plain values");

 public:
  Buffer() noexcept = default;
  Buffer(Buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      FreeBlock(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { FreeBlock(data_); }

  // The content, followed by one zero value; a buffer that never got memory hands out
  // a shared empty one.
  T* data() noexcept { return data_ ? data_ : EmptyValue(); }
  const T* data() const noexcept { return data_ ? data_ : EmptyValue(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return capacity_; }
  T& operator[](std::size_t index) noexcept { return data_[index]; }
  const T& operator[](std::size_t index) const noexcept { return data_[index]; }

  // Room for `count` values and the zero after them; false when there is no memory.
  [[nodiscard]] bool Reserve(std::size_t count) noexcept {
    if (count <= capacity_) return true;
    if (count >= kMaxCount) return false;
    void* grown = ResizeBlock(data_, (count + 1) * sizeof(T));
    if (!grown) return false;
    data_ = static_cast<T*>(grown);
    capacity_ = count;
    return true;
  }

  // The new values (past the old size) are zero.
  [[nodiscard]] bool Resize(std::size_t count) noexcept {
    if (!Reserve(count)) return false;
    if (count > size_) std::memset(static_cast<void*>(data_ + size_), 0, (count - size_) * sizeof(T));
    SetSize(count);
    return true;
  }

  // For a caller that has written `count` values into room it reserved.
  void SetSize(std::size_t count) noexcept {
    size_ = count;
    if (data_) data_[size_] = T{};
  }

  [[nodiscard]] bool Append(const T* values, std::size_t count) noexcept {
    if (count == 0) return true;
    if (count > kMaxCount - size_ || !Reserve(Grown(size_ + count))) return false;
    std::memmove(static_cast<void*>(data_ + size_), values, count * sizeof(T));
    SetSize(size_ + count);
    return true;
  }
  [[nodiscard]] bool Append(T value) noexcept { return Append(&value, 1); }
  template <typename Char = T,
            typename = std::enable_if_t<std::is_same_v<Char, char> || std::is_same_v<Char, wchar_t>>>
  [[nodiscard]] bool Append(std::basic_string_view<Char> text) noexcept {
    return Append(text.data(), text.size());
  }

  // Empties the buffer and keeps its memory.
  void Clear() noexcept { SetSize(0); }
  // Empties the buffer and gives its memory back.
  void Free() noexcept { *this = Buffer(); }

  template <typename Char = T,
            typename = std::enable_if_t<std::is_same_v<Char, char> || std::is_same_v<Char, wchar_t>>>
  std::basic_string_view<Char> view() const noexcept {
    return {data(), size_};
  }

 private:
  static constexpr std::size_t kMaxCount = static_cast<std::size_t>(-1) / sizeof(T) / 2;

  static T* EmptyValue() noexcept {
    static T empty{};
    return &empty;
  }

  // Appending grows by half again, so that a text built piece by piece is copied a
  // bounded number of times.
  std::size_t Grown(std::size_t needed) const noexcept {
    if (needed <= capacity_) return needed;
    const std::size_t half_again = capacity_ + capacity_ / 2;
    return half_again > needed && half_again < kMaxCount ? half_again : needed;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// 8-bit text (the module's working text, in the thread's ANSI code page) and UTF-16 text.
using Text = Buffer<char>;
using WideText = Buffer<wchar_t>;

}  // namespace vex
