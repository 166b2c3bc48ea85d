// Plain secrets in memory.
#pragma once

#include <cstddef>
#include <string>

namespace brackwen {

// Overwrites the bytes of text with zeros (writes the compiler keeps) and
// empties it.
inline void wipeText(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

// Wipes a text, such as a plain token, when the scope that holds it ends.
struct wipeAtExit {
  explicit wipeAtExit(std::string& text) : Text(text) {}
  wipeAtExit(const wipeAtExit&) = delete;
  wipeAtExit& operator=(const wipeAtExit&) = delete;
  ~wipeAtExit() { wipeText(Text); }

  std::string& Text;
};

}  // namespace brackwen
