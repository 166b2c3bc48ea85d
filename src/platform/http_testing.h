// Seams of the HTTP client (platform/http.h) for tests and benchmarks only.
// No product source includes this header but the client's own files, which
// define what it declares (scripts/check-includes holds to that).
#pragma once

#include <cstddef>
#include <string>

namespace brackwen {

// Trust the CA certificates in this PEM file instead of the system's roots;
// empty restores the system's roots. The product never calls it.
void setTestCAFileForTesting(std::string path);

// Requests whose state the platform client still keeps, finished or not (on
// Windows, until WinHTTP's last notification for the request; always 0 on
// Linux).
std::size_t pendingRequestsForTesting();

}  // namespace brackwen
