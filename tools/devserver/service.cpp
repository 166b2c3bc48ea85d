/*
 * Serves the monitor over HTTP. One POST path takes a JSON object whose action is pair or
 * telemetry, loopback callers can ask for fresh pairing codes, and /api/state and the page at "/"
 * show what is held. Pairing consumes a one-time code, creates a device and hands back a random
 * bearer token; only the token's SHA-256 is kept, mapped to the device's index. Telemetry finds
 * the device by hashing the presented token, checks the body's shape and records the upload. All
 * shared state sits in serviceState behind its single mutex, which handlers hold only while
 * touching that state, printing only after releasing it.
 */
#include "service.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>

namespace devserver {

using nlohmann::json;

namespace {

// Serializes say, so lines printed by concurrent handlers do not interleave.
std::mutex sayLock;

// Two lowercase hex digits per byte, high nibble first, so 32 bytes become 64 characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  // A failing random source aborts the process instead of continuing without random bytes.
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) std::abort();
  return hex(buf.data(), buf.size());
}

std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The digest length n comes from the call, so a SHA-256 digest gives 64 hex characters.
  if (EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr) != 1) std::abort();
  return hex(digest, n);
}

void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The refusal is counted under the lock, which is released before the line is printed and the
// {"error": why} reply is written.
void refuse(serviceState& state, httplib::Response& res, int status, const std::string& why) {
  {
    std::lock_guard<std::mutex> hold(state.Lock);
    ++state.Refusals;
  }
  say("refused (HTTP " + std::to_string(status) + "): " + why);
  reply(res, status, json{{"error", why}});
}

bool isText(const json& obj, const char* name) { return obj.contains(name) && obj[name].is_string(); }
bool isInteger(const json& obj, const char* name) { return obj.contains(name) && obj[name].is_number_integer(); }
// A key that is present and null passes, but a missing key does not, so every figure must be sent
// even when it is null.
bool isNumberOrNull(const json& obj, const char* name) {
  return obj.contains(name) && (obj[name].is_number() || obj[name].is_null());
}

// Empty when the gpus array has the shape of the reading list, else why not.
std::string checkGPUs(const json& gpus) {
  // The first failing check returns its message. An empty array passes. Only uuid must be
  // non-empty; name may be an empty string.
  if (!gpus.is_array()) return "gpus must be an array";
  if (gpus.size() > 256) return "too many GPUs";
  for (const json& g : gpus) {
    if (!g.is_object()) return "each GPU must be an object";
    if (!isText(g, "uuid") || g["uuid"].get<std::string>().empty()) return "GPU uuid must be a non-empty string";
    if (!isText(g, "name")) return "GPU name must be a string";
    if (!isInteger(g, "memoryTotalMb") || !isInteger(g, "memoryUsedMb")) return "GPU memory figures must be integers";
    for (const char* name : {"utilizationPercent", "temperatureC", "powerWatts"}) {
      if (!isNumberOrNull(g, name)) return std::string("GPU ") + name + " must be a number or null";
    }
  }
  return {};
}

void handlePair(serviceState& state, const json& body, httplib::Response& res) {
  if (!isText(body, "pairingCode") || !isText(body, "displayName") || !isText(body, "agentVersion")) {
    return refuse(state, res, 400, "pair needs pairingCode, displayName and agentVersion strings");
  }
  // The token (32 bytes, 64 hex characters) and the ID ("dev-" plus 16 hex characters) are drawn
  // before taking the lock, so the random source runs outside it.
  std::string token = randomHex(32);
  device d;
  d.DeviceID = "dev-" + randomHex(8);
  d.DisplayName = body["displayName"];
  d.AgentVersion = body["agentVersion"];
  d.PairedAt = nowSeconds();
  std::int64_t interval = 0;
  bool known = false;
  {
    std::lock_guard<std::mutex> hold(state.Lock);
    // Erasing the code and registering the device happen under one lock, so a code pairs at most
    // once even under concurrent requests. The device's index is the vector's size before
    // push_back.
    known = state.Codes.erase(body["pairingCode"].get<std::string>()) != 0;
    if (known) {
      interval = state.IntervalSeconds;
      // Only the token's hash is stored. The token itself appears only in this reply.
      state.TokenHashes[sha256Hex(token)] = state.Devices.size();
      state.Devices.push_back(d);
    }
  }
  // A refused pairing leaves the codes, token hashes and devices unchanged.
  if (!known) return refuse(state, res, 403, "pairing code is not valid or was already used");
  // The display name is the client's text, so it goes through printable before it reaches the
  // output.
  say("paired device " + d.DeviceID + " (" + printable(d.DisplayName) + ")");
  reply(res, 200,
        json{{"paired", true},
             {"deviceId", d.DeviceID},
             {"token", token},
             {"uploadIntervalSeconds", interval},
             {"serverTime", nowRFC3339()}});
}

// The device that the request's bearer token belongs to, if any.
std::optional<std::size_t> deviceOf(serviceState& state, const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // "Bearer " with nothing after it counts as no token.
  if (!auth.starts_with(prefix) || auth.size() == prefix.size()) return std::nullopt;
  // Hashing runs before the lock is taken; the lookup then matches the hash exactly.
  std::string hash = sha256Hex(auth.substr(prefix.size()));
  std::lock_guard<std::mutex> hold(state.Lock);
  auto it = state.TokenHashes.find(hash);
  if (it == state.TokenHashes.end()) return std::nullopt;
  return it->second;
}

void handleTelemetry(serviceState& state, const httplib::Request& req, const json& body, httplib::Response& res) {
  std::optional<std::size_t> index = deviceOf(state, req);
  // The token is checked before the body's shape, so an unknown token gets 401 even with a
  // malformed body.
  if (!index) return refuse(state, res, 401, "missing or invalid device token");
  if (!isText(body, "agentVersion") || !isInteger(body, "intervalSeconds") || !isText(body, "observedAt") ||
      !body.contains("gpus")) {
    return refuse(state, res, 400, "telemetry needs agentVersion, gpus, intervalSeconds and observedAt");
  }
  // The GPU list is checked outside the lock, and a refused upload records nothing.
  if (std::string why = checkGPUs(body["gpus"]); !why.empty()) return refuse(state, res, 400, why);
  std::string observedAt = body["observedAt"];
  std::string id;
  {
    std::lock_guard<std::mutex> hold(state.Lock);
    // The index from deviceOf still names the same device, since this file only ever appends to
    // Devices.
    device& d = state.Devices[*index];
    d.AgentVersion = body["agentVersion"];
    d.IntervalSeconds = body["intervalSeconds"];
    d.LastObservedAt = observedAt;
    d.LastUploadAt = nowSeconds();
    // LastReceivedAt is formatted from the same second as LastUploadAt, so the two always agree.
    d.LastReceivedAt = rfc3339(d.LastUploadAt);
    recordUpload(d, body["gpus"]);
    id = d.DeviceID;
  }
  say("telemetry from " + id + ": " + std::to_string(body["gpus"].size()) + " GPU(s)");
  reply(res, 200, json{{"accepted", true}, {"observedAt", observedAt}});
}

void handleAPI(serviceState& state, const httplib::Request& req, httplib::Response& res) {
  // Parsing without exceptions: malformed JSON yields a discarded value instead of throwing.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return refuse(state, res, 400, "request body must be a JSON object");
  if (!isText(body, "action")) return refuse(state, res, 400, "action must be a string");
  std::string action = body["action"];
  if (action == "pair") return handlePair(state, body, res);
  if (action == "telemetry") return handleTelemetry(state, req, body, res);
  refuse(state, res, 400, "unknown action");
}

bool fromLoopback(const httplib::Request& req) {
  const std::string& a = req.remote_addr;
  // The IPv4-mapped form covers a loopback client reaching a dual-stack socket.
  return a == "127.0.0.1" || a == "::1" || a == "::ffff:127.0.0.1";
}

json stateJSON(serviceState& state) {
  // The clock is read before taking the lock, and the same now is used to judge staleness for
  // every device.
  std::int64_t now = nowSeconds();
  std::lock_guard<std::mutex> hold(state.Lock);
  json devices = json::array();
  for (const device& d : state.Devices) {
    devices.push_back(json{{"deviceId", d.DeviceID},
                           {"displayName", d.DisplayName},
                           {"agentVersion", d.AgentVersion},
                           {"uploads", d.Uploads},
                           {"intervalSeconds", d.IntervalSeconds},
                           {"lastObservedAt", d.LastObservedAt},
                           {"lastReceivedAt", d.LastReceivedAt},
                           {"stale", isStale(d, now, state.IntervalSeconds)},
                           {"gpus", d.LastGPUs}});
  }
  // Codes still in the set are ones issued but not yet used for pairing.
  return json{{"devices", devices}, {"unusedCodes", state.Codes.size()}, {"refusals", state.Refusals}};
}

}  // namespace

void say(const std::string& line) {
  std::lock_guard<std::mutex> hold(sayLock);
  std::cout << line << std::endl;
}

std::string issueCode(serviceState& state) {
  // The alphabet has 32 symbols, so byte % 32 picks each one with equal chance. The code is four
  // symbols, a dash, then four more.
  static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    code += alphabet[bytes[i] % 32];
  }
  {
    std::lock_guard<std::mutex> hold(state.Lock);
    state.Codes.insert(code);
  }
  say("pairing code: " + code);
  return code;
}

void addRoutes(httplib::Server& server, serviceState& state, const std::string& path) {
  // The handlers capture state by reference, so state must outlive the server.
  server.Post(path, [&state](const httplib::Request& req, httplib::Response& res) { handleAPI(state, req, res); });
  server.Get(path, [&state](const httplib::Request&, httplib::Response& res) {
    // A GET on the API path is answered with 405 and counted like any other refusal.
    refuse(state, res, 405, "the monitor API takes POST only");
  });
  server.Post("/codes", [&state](const httplib::Request& req, httplib::Response& res) {
    if (!fromLoopback(req)) return refuse(state, res, 403, "codes are issued to loopback callers only");
    reply(res, 200, json{{"code", issueCode(state)}});
  });
  server.Get("/api/state",
             [&state](const httplib::Request&, httplib::Response& res) { reply(res, 200, stateJSON(state)); });
  server.Get("/", [&state](const httplib::Request&, httplib::Response& res) {
    std::vector<device> devices;
    std::int64_t interval = 0;
    {
      std::lock_guard<std::mutex> hold(state.Lock);
      // The devices are copied under the lock, so the page is rendered without holding it.
      devices = state.Devices;
      interval = state.IntervalSeconds;
    }
    // Every text from a rig is escaped; the policy is a second fence: no
    // script, no outside resource.
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res.set_header("X-Content-Type-Options", "nosniff");
    // The page reloads at the shortest interval a rig reported, so a fast rig's charts keep up.
    res.set_content(renderPage(devices, refreshSeconds(devices, interval), nowSeconds(), interval),
                    "text/html; charset=utf-8");
  });
}

}  // namespace devserver
