/*
 * Lexical path operations for both styles that never touch the file system: windowsRootOf finds
 * the volume prefix, cleanPathAs keeps that prefix and rebuilds the rest element by element, and
 * joinPathAs and siblingPathAs build a string and hand it to cleanPathAs.
 */
#include "platform/paths.h"

#include <algorithm>
#include <vector>

namespace brackwen {

namespace {

bool isSeparator(pathStyle style, char c) { return c == '/' || (style == pathStyle::windows && c == '\\'); }

// Length of the volume prefix: "C:" or "\\host\share" on Windows, none on POSIX.
std::size_t volumeLength(pathStyle style, std::string_view path) {
  return style == pathStyle::windows ? windowsRootOf(path).Volume : 0;
}

}  // namespace

windowsRoot windowsRootOf(std::string_view path) {
  constexpr std::string_view separators = "\\/";
  windowsRoot root;
  if (path.size() >= 2 && isSeparator(pathStyle::windows, path[0]) && isSeparator(pathStyle::windows, path[1])) {
    // The host and the share, or "?" or "." and the device.
    root.TwoSeparators = true;
    // For "\\host\share\dir" host is 6 and share 12, so Volume is 12; a missing separator gives
    // npos, which min clamps to the path's size.
    std::size_t host = path.find_first_of(separators, 2);
    std::size_t share = host == std::string_view::npos ? host : path.find_first_of(separators, host + 1);
    root.Volume = std::min(share, path.size());
  } else if (path.size() >= 2 && path[1] == ':') {
    root.Volume = 2;
  }
  // Rooted reads the byte right after the volume, so "C:dir" is not rooted and "C:\dir" is.
  root.Rooted = root.Volume < path.size() && isSeparator(pathStyle::windows, path[root.Volume]);
  return root;
}

std::string cleanPathAs(pathStyle style, std::string_view path) {
  const char separator = style == pathStyle::windows ? '\\' : '/';
  std::size_t volume = volumeLength(style, path);
  std::string prefix(path.substr(0, volume));
  if (style == pathStyle::windows) {
    for (char& c : prefix) {
      if (c == '/') c = '\\';
    }
  }
  std::string_view rest = path.substr(volume);
  bool rooted = !rest.empty() && isSeparator(style, rest.front());

  std::vector<std::string_view> elements;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t end = pos;
    while (end < rest.size() && !isSeparator(style, rest[end])) ++end;
    std::string_view element = rest.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A ".." cancels the previous real element; right after a root it is dropped, since "/.." is
      // "/", and in a relative path it is kept, so "a/../.." gives "..".
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }

  std::string out = prefix;
  if (rooted) out += separator;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += separator;
    out += elements[i];
  }
  // Only a relative path that cancels out entirely ends up empty; a volume alone such as "C:" is
  // returned as it stands.
  if (out.empty()) return ".";
  return out;
}

std::string joinPathAs(pathStyle style, std::string_view dir, std::string_view name) {
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return cleanPathAs(style, name);
  if (name.empty()) return cleanPathAs(style, dir);
  std::string joined(dir);
  joined += style == pathStyle::windows ? '\\' : '/';
  joined += name;
  return cleanPathAs(style, joined);
}

std::string siblingPathAs(pathStyle style, std::string_view path, std::string_view name) {
  std::size_t volume = volumeLength(style, path);
  std::size_t end = path.size();
  while (end > volume && !isSeparator(style, path[end - 1])) --end;
  // No separator after the volume: name replaces the whole rest, so "C:BrackwenMonitorSetup.exe"
  // gives "C:BrackwenMonitor".
  if (end == volume) return cleanPathAs(style, std::string(path.substr(0, volume)) + std::string(name));
  return joinPathAs(style, path.substr(0, end), name);
}

}  // namespace brackwen
