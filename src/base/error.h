// Error values: a message, an optional wrapped inner error, and the operating
// system's error code where one caused it. Fallible functions return result<T>.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace brackwen {

struct error {
  // Own text; for a wrapping error the context before ": " and the inner text.
  std::string Message;
  std::shared_ptr<const error> Inner;
  // The OS error (errno on Linux, the Windows error code on Windows).
  std::optional<std::int64_t> Code;
};

template <class T>
using result = std::expected<T, error>;
using status = std::expected<void, error>;

// A plain error with a fixed text.
error makeError(std::string message);
// An error from the operating system: its code and its text.
error makeOSError(std::int64_t code, std::string message);
// context + ": " + inner text, with inner kept for hasCode and friends.
error wrapError(std::string context, error inner);

// The full text: own message, then ": " and the inner text, for every level.
std::string errorText(const error& err);

// True when err or any error it wraps carries the OS code.
bool hasCode(const error& err, std::int64_t code);

// Shorthand for returning an error from a function that returns result<T>.
inline std::unexpected<error> fail(std::string message) { return std::unexpected(makeError(std::move(message))); }
inline std::unexpected<error> fail(error err) { return std::unexpected(std::move(err)); }

}  // namespace brackwen
