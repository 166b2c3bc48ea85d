// Lexical path handling for both path styles, so that each is tested on any
// machine. joinPath in files.h uses the style of the running platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brackwen {

// posix: "/" separates. windows: "\" and "/" separate, "\" is written, and a
// drive ("C:") or share ("\\host\share") prefix is kept as it stands.
enum class pathStyle { posix, windows };

// The root at the start of a Windows path, read as Windows reads it.
struct windowsRoot {
  // The volume's length, 0 when there is none: a drive ("C:", any one byte
  // before the colon) or a form that starts with two separators,
  // which is the separators and the two elements after them, either of which
  // may be missing: a share ("\\host\share"), a device ("\\?\C:",
  // "\\.\pipe").
  std::size_t Volume = 0;
  bool TwoSeparators = false;  // the "\\" forms: a share or a device
  bool Rooted = false;         // a separator follows the volume ("C:\x", "\x")

  // The volume and the separator after it: "C:\", "C:", "\\host\share\", "\".
  std::size_t length() const { return Volume + (Rooted ? 1 : 0); }
  // Names no place relative to the working directory or the current drive.
  bool absolute() const { return TwoSeparators || (Volume > 0 && Rooted); }
};

windowsRoot windowsRootOf(std::string_view path);

// The shortest equivalent path: repeated separators and "." elements dropped,
// ".." removed with the element before it (and dropped right after the root),
// no trailing separator except on a root. An empty path gives ".".
std::string cleanPathAs(pathStyle style, std::string_view path);

// dir and name with one separator between them, cleaned. An empty part is
// skipped; both empty give "".
std::string joinPathAs(pathStyle style, std::string_view dir, std::string_view name);

// path with its last element replaced by name, cleaned: the file called name
// in the folder that holds path. A path of one element gives name (after the
// drive, on Windows). The text is never decoded: UTF-8 stays UTF-8.
std::string siblingPathAs(pathStyle style, std::string_view path, std::string_view name);

}  // namespace brackwen
