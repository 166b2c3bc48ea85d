// The parts of the file facility that are the same on every platform.
#include "platform/files.h"

namespace brackwen {

appendFile::appendFile(appendFile&& other) noexcept : Handle(other.Handle), Path(std::move(other.Path)) {
  other.Handle = -1;
}

appendFile& appendFile::operator=(appendFile&& other) noexcept {
  if (this != &other) {
    close();
    Handle = other.Handle;
    Path = std::move(other.Path);
    other.Handle = -1;
  }
  return *this;
}

appendFile::~appendFile() { close(); }

}  // namespace brackwen
