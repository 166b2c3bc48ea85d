// The reference monitor API: pairing codes, paired devices and their latest
// telemetry, kept in memory for as long as the process runs.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace devserver {

struct device {
  std::string DeviceID;
  std::string DisplayName;
  std::string AgentVersion;
  std::int64_t Uploads = 0;
  std::int64_t IntervalSeconds = 0;  // as last reported
  std::string LastObservedAt;
  std::string LastReceivedAt;
  nlohmann::json LastGPUs = nlohmann::json::array();
};

struct serviceState {
  std::int64_t IntervalSeconds = 60;  // handed out at pairing
  std::set<std::string> Codes;        // unused one-time pairing codes
  std::vector<device> Devices;        // in pairing order
  std::map<std::string, std::size_t> TokenHashes;  // SHA-256 of a token -> device
  std::int64_t Refusals = 0;
  std::mutex Lock;
};

// Prints one line to standard output and flushes it; safe from any thread.
void say(const std::string& line);

// A fresh random one-time code, remembered and printed as "pairing code: CODE".
std::string issueCode(serviceState& state);

// Adds the monitor API at path, POST /codes (loopback only), GET /api/state
// and the page at "/".
void addRoutes(httplib::Server& server, serviceState& state, const std::string& path);

// The HTML page of rigs and their latest readings; every shown text escaped.
std::string renderPage(const std::vector<device>& devices);

// UTC now as 2006-01-02T15:04:05Z.
std::string nowRFC3339();

}  // namespace devserver
