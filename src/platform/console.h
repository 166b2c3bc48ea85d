// The process's standard streams.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace brackwen {

// Reads what standard input has, up to size bytes; 0 at the end of input.
result<std::size_t> readStandardInput(char* buffer, std::size_t size);
// Writes all of text to standard output or standard error; failures are ignored.
void writeStandardOutput(std::string_view text);
void writeStandardError(std::string_view text);

}  // namespace brackwen
