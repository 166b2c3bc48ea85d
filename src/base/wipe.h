// Plain secrets in memory.
#pragma once

#include <cstddef>
#include <string>

namespace brackwen {

// Overwrites size bytes at data with zeros (writes the compiler keeps).
inline void wipeBytes(char* data, std::size_t size) {
  volatile char* bytes = data;
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// Overwrites the bytes of text with zeros and empties it.
inline void wipeText(std::string& text) {
  wipeBytes(text.data(), text.size());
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
