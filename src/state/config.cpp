/*
 * Converts the configuration in use to the text of the configuration file and back. A save
 * protects the token, stamps the save time, writes the members by hand in a fixed order and hands
 * the text to replaceFile. A load reads the file and passes it to decodeConfig. It then unprotects
 * the token, normalises the URL and applies the interval rule, in that order, and stops at the
 * first failure. decodeConfig stands apart so the file's text can be checked without unprotecting
 * anything.
 */
#include "state/config.h"

#include <array>

#include "base/base64.h"
#include "base/clock.h"
#include "base/json.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/secret.h"
#include "service/server_url.h"
#include "state/data_dir.h"

namespace brackwen {

namespace {

// RFC 3339 in UTC to whole seconds, such as 2025-03-07T09:05:02Z.
std::string formatCreatedAt(std::chrono::system_clock::time_point now) {
  // formatUTC is given the date and time separators, so '-' and 'T' yield 2025-03-07T09:05:02 and
  // the Z marks UTC. Fractions are dropped: 09:05:02.999 is written as 09:05:02.
  return formatUTC(utcTimeOf(now), '-', 'T') + 'Z';
}

// Two-blank indent, "name": value, no line feed after the closing brace; the
// members in this order.
std::string formatConfig(const storedConfig& stored) {
  std::string out = "{\n";
  // Writes one indented name-colon-value line. The callback appends the value straight into out,
  // and every member but the last ends with a comma.
  auto member = [&](std::string_view name, bool last, auto&& appendValue) {
    out += "  ";
    appendJSONString(out, name);
    out += ": ";
    appendValue();
    out += last ? "\n" : ",\n";
  };
  auto text = [&](std::string_view name, const std::string& value, bool last = false) {
    member(name, last, [&] { appendJSONString(out, value); });
  };
  text("deviceId", stored.DeviceID);
  // The protected bytes are binary, so the file holds them base64-encoded; decodeConfig reverses
  // this.
  text("protectedToken", encodeBase64(stored.ProtectedToken));
  text("serverUrl", stored.ServerURL);
  text("agentVersion", stored.AgentVersion);
  // The interval is written as a bare JSON number, unchecked; the interval rule is applied only on
  // load.
  member("uploadIntervalSeconds", false, [&] { out += std::to_string(stored.UploadIntervalSec); });
  text("createdAt", stored.CreatedAt, true);
  out += "}";
  return out;
}

}  // namespace

status saveConfigAt(const monitorConfig& config, std::chrono::system_clock::time_point now) {
  auto path = configPath();
  if (!path) return fail(path.error());
  // Protection runs before anything is written, so if it fails the existing file is left as it
  // was.
  auto protectedToken = protect(config.Token);
  if (!protectedToken) return fail(protectedToken.error());
  storedConfig stored{
      .DeviceID = config.DeviceID,
      .ProtectedToken = std::move(*protectedToken),
      .ServerURL = config.ServerURL.text(),
      .AgentVersion = config.AgentVersion,
      .UploadIntervalSec = config.UploadIntervalSec,
      .CreatedAt = formatCreatedAt(now),
  };
  return replaceFile(*path, formatConfig(stored));
}

// Takes the time from the system clock; saveConfigAt lets a caller fix it.
status saveConfig(const monitorConfig& config) { return saveConfigAt(config, std::chrono::system_clock::now()); }

result<storedConfig> decodeConfig(std::string_view content) {
  storedConfig stored;
  // Each field points into stored, so readJSON fills the members in place, and members absent from
  // the text keep their defaults.
  const std::array<jsonField, 6> fields{{
      {"deviceId", &stored.DeviceID},
      {"protectedToken", &stored.ProtectedToken},
      {"serverUrl", &stored.ServerURL},
      {"agentVersion", &stored.AgentVersion},
      {"uploadIntervalSeconds", &stored.UploadIntervalSec},
      {"createdAt", &stored.CreatedAt},
  }};
  if (auto read = readJSON(content, fields); !read) {
    return fail(wrapError("monitor configuration is invalid", read.error()));
  }
  // The base64 text is replaced in the same member by the raw protected bytes it encodes.
  auto protectedToken = decodeBase64(stored.ProtectedToken);
  if (!protectedToken) return fail(wrapError("monitor configuration token is invalid", protectedToken.error()));
  stored.ProtectedToken = std::move(*protectedToken);
  return stored;
}

result<std::optional<monitorConfig>> loadConfig() {
  auto path = configPath();
  if (!path) return fail(path.error());
  auto content = readWholeFile(*path);
  if (!content) {
    // A missing file is not a failure: the result holds no configuration, which means unpaired.
    if (isNotExist(content.error())) return std::nullopt;
    return fail(content.error());
  }

  auto stored = decodeConfig(*content);
  if (!stored) return fail(stored.error());
  // The token is unprotected before the URL is checked, so a bad token is reported even when the
  // URL is also bad.
  auto token = unprotect(stored->ProtectedToken);
  if (!token) return fail(token.error());
  auto serverURL = normalizeServerURL(stored->ServerURL);
  if (!serverURL) return fail(serverURL.error());

  // CreatedAt is not carried into the record in use. applyIntervalRule replaces out-of-range
  // intervals, so 1000 as saved loads as 60.
  return monitorConfig{
      .DeviceID = std::move(stored->DeviceID),
      .Token = std::move(*token),
      .ServerURL = std::move(*serverURL),
      .AgentVersion = std::move(stored->AgentVersion),
      .UploadIntervalSec = applyIntervalRule(stored->UploadIntervalSec),
  };
}

}  // namespace brackwen
