// Protection of the bearer token for the current user. Protected bytes turn
// back into the original only for the same user; otherwise unprotect fails.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brackwen {

// The protected form of data; empty for empty data. Errors read
// "Windows token protection failed: " and the platform's error.
result<std::string> protect(std::string_view data);
// The bytes that protect was given; empty for empty data. Errors read
// "Windows token unprotection failed: " and the platform's error.
result<std::string> unprotect(std::string_view data);

}  // namespace brackwen
