// Questions about the file system that several floors ask the same way.
#pragma once

namespace vex {

// Whether `path` names a file; a directory of that name is none.
bool IsFile(const wchar_t* path) noexcept;

}  // namespace vex
