// Whole reads and writes of descriptors, and the checked close, of platform/posix.h.
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/posix.h"

namespace brackwen {

status ownedFd::close(std::string_view name) {
  if (::close(release()) != 0) return fail(lastOSError("close " + std::string(name)));
  return {};
}

result<std::size_t> readAll(int fd, std::span<char> buffer, std::string_view name) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
    // Interrupted reads are retried, not counted as errors.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(lastOSError("read " + std::string(name)));
    // A 0 read is the end of input: the count so far is returned, short of buffer.size().
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

result<std::string> readAll(int fd, std::string_view name) {
  constexpr std::size_t step = 8192;
  std::string content;
  for (;;) {
    std::size_t had = content.size();
    content.resize(had + step);
    auto got = readAll(fd, std::span(content).subspan(had), name);
    if (!got) return fail(got.error());
    // Trims the unread tail of the step, so content holds only bytes read.
    content.resize(had + *got);
    // A short step means the end of input: for 10000 bytes, the first step gives 8192, the second
    // gives 1808 < 8192, and 10000 bytes are returned.
    if (*got < step) return content;
  }
}

status writeAll(int fd, std::string_view bytes, std::string_view name) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(lastOSError("write " + std::string(name)));
    // A write that takes 0 bytes would loop forever, so it is reported as EIO.
    if (n == 0) return fail(osError(EIO, "write " + std::string(name)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace brackwen
