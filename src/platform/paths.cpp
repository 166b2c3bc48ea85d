#include "platform/paths.h"

#include <vector>

namespace brackwen {

namespace {

bool isSeparator(pathStyle style, char c) { return c == '/' || (style == pathStyle::windows && c == '\\'); }

// Length of a Windows volume prefix: "C:" or "\\host\share".
std::size_t volumeLength(pathStyle style, std::string_view path) {
  if (style != pathStyle::windows) return 0;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.size() >= 2 && path[1] == ':' && letter(path[0])) return 2;
  if (path.size() >= 3 && isSeparator(style, path[0]) && isSeparator(style, path[1]) && !isSeparator(style, path[2]) &&
      path[2] != '.') {
    // \\host\share: the host, one separator, then the share.
    std::size_t i = 2;
    while (i < path.size() && !isSeparator(style, path[i])) ++i;
    if (i + 1 < path.size() && !isSeparator(style, path[i + 1])) {
      ++i;
      while (i < path.size() && !isSeparator(style, path[i])) ++i;
      return i;
    }
  }
  return 0;
}

}  // namespace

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
  if (end == volume) return cleanPathAs(style, std::string(path.substr(0, volume)) + std::string(name));
  return joinPathAs(style, path.substr(0, end), name);
}

}  // namespace brackwen
