// The reference monitor API: pairing codes, paired devices, their latest
// telemetry and the last uploads of each GPU, kept in memory for as long as
// the process runs.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devserver {

// How many uploads of each GPU the page draws.
constexpr std::size_t historyLength = 60;
// How many GPUs of one device the history keeps: those that uploaded last.
// A rig that reports new GPUs at every upload costs no more than this.
constexpr std::size_t historyGPUs = 32;
// A rig is stale when no upload came for more than this many intervals.
constexpr std::int64_t staleIntervals = 3;

// One GPU's figures from one upload; a missing figure is one the GPU did not
// report (null in the upload).
struct gpuSample {
  std::int64_t Upload = 0;  // the device's upload number, from 1
  std::optional<double> UtilizationPercent, TemperatureC, PowerWatts, MemoryUsedMb, MemoryTotalMb;
};

// The last historyLength uploads that carried this GPU, oldest first.
struct gpuHistory {
  std::string UUID;
  std::string Name;  // as last reported
  std::deque<gpuSample> Samples;
};

struct device {
  std::string DeviceID;
  std::string DisplayName;
  std::string AgentVersion;
  std::int64_t Uploads = 0;
  std::int64_t IntervalSeconds = 0;  // as last reported
  std::string LastObservedAt;        // as the rig sent it
  std::string LastReceivedAt;        // our clock, to the second
  std::int64_t PairedAt = 0;         // our clock, seconds since 1970
  std::int64_t LastUploadAt = 0;     // our clock, seconds since 1970; 0 before the first upload
  nlohmann::json LastGPUs = nlohmann::json::array();
  std::vector<gpuHistory> History;  // GPUs in order of first appearance
};

// Adds one accepted upload (a gpus array already checked for its shape) to
// the device: counts it, keeps it as the latest and appends it to the history.
// GPUs that no upload of the window carried any more are forgotten, and of
// more than historyGPUs those that uploaded last are kept.
void recordUpload(device& d, const nlohmann::json& gpus);

// The interval a device is judged by: the one it reported, else the one
// handed out at pairing, with the monitor's own rule (outside 5 to 900
// seconds it is 60).
std::int64_t intervalOf(const device& d, std::int64_t pairingInterval);
// True when no upload came for more than staleIntervals intervals (counted
// from pairing for a device that never uploaded).
bool isStale(const device& d, std::int64_t now, std::int64_t pairingInterval);

struct serviceState {
  std::int64_t IntervalSeconds = 60;               // handed out at pairing
  std::set<std::string> Codes;                     // unused one-time pairing codes
  std::vector<device> Devices;                     // in pairing order
  std::map<std::string, std::size_t> TokenHashes;  // SHA-256 of a token -> device
  std::int64_t Refusals = 0;
  std::mutex Lock;
};

// Prints one line to standard output and flushes it; safe from any thread.
void say(const std::string& line);

// A client's text made safe for one line of our output: C0 and C1 controls,
// DEL and bytes that are not UTF-8 as \xNN (a C1 control as the escape of
// its code point, \u0080 to \u009f), a backslash doubled.
std::string printable(const std::string& text);

// A fresh random one-time code, remembered and printed as "pairing code: CODE".
std::string issueCode(serviceState& state);

// Adds the monitor API at path, POST /codes (loopback only), GET /api/state
// and the page at "/".
void addRoutes(httplib::Server& server, serviceState& state, const std::string& path);

// How often the page reloads itself: the shortest interval that a rig
// reported, else the one handed out at pairing; kept within 5 to 900 seconds.
std::int64_t refreshSeconds(const std::vector<device>& devices, std::int64_t pairingInterval);

// The HTML page of rigs at the time now (seconds since 1970): for each, how
// long ago it last uploaded and whether it is stale, and for each GPU small
// charts of its last uploads; every text from a rig is escaped.
std::string renderPage(const std::vector<device>& devices, std::int64_t refreshSeconds, std::int64_t now,
                       std::int64_t pairingInterval);

// Seconds since 1970 now, and a time in seconds as 2006-01-02T15:04:05Z.
std::int64_t nowSeconds();
std::string rfc3339(std::int64_t seconds);
// UTC now as 2006-01-02T15:04:05Z.
std::string nowRFC3339();

}  // namespace devserver
