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

// The file's form; members are written in this order.
struct diskConfig {
  std::string DeviceID;
  std::string ProtectedToken;  // base64 of the protected token bytes
  std::string ServerURL;
  std::string AgentVersion;
  std::int64_t UploadIntervalSec = 0;
  std::string CreatedAt;  // written by every save, read by nothing
};

// RFC 3339 in UTC to whole seconds, such as 2025-03-07T09:05:02Z.
std::string formatCreatedAt(std::chrono::system_clock::time_point now) {
  return formatUTC(utcTimeOf(now), '-', 'T') + 'Z';
}

// Two-blank indent, "name": value, no line feed after the closing brace.
std::string formatDiskConfig(const diskConfig& disk) {
  std::string out = "{\n";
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
  text("deviceId", disk.DeviceID);
  text("protectedToken", disk.ProtectedToken);
  text("serverUrl", disk.ServerURL);
  text("agentVersion", disk.AgentVersion);
  member("uploadIntervalSeconds", false, [&] { out += std::to_string(disk.UploadIntervalSec); });
  text("createdAt", disk.CreatedAt, true);
  out += "}";
  return out;
}

}  // namespace

status saveConfigAt(const monitorConfig& config, std::chrono::system_clock::time_point now) {
  auto path = configPath();
  if (!path) return fail(path.error());
  auto protectedToken = protect(config.Token);
  if (!protectedToken) return fail(protectedToken.error());
  diskConfig disk{
      .DeviceID = config.DeviceID,
      .ProtectedToken = encodeBase64(*protectedToken),
      .ServerURL = config.ServerURL.text(),
      .AgentVersion = config.AgentVersion,
      .UploadIntervalSec = config.UploadIntervalSec,
      .CreatedAt = formatCreatedAt(now),
  };
  return replaceFile(*path, formatDiskConfig(disk));
}

status saveConfig(const monitorConfig& config) { return saveConfigAt(config, std::chrono::system_clock::now()); }

result<decodedConfig> decodeConfig(std::string_view content) {
  diskConfig disk;
  const std::array<jsonField, 6> fields{{
      {"deviceId", &disk.DeviceID},
      {"protectedToken", &disk.ProtectedToken},
      {"serverUrl", &disk.ServerURL},
      {"agentVersion", &disk.AgentVersion},
      {"uploadIntervalSeconds", &disk.UploadIntervalSec},
      {"createdAt", &disk.CreatedAt},
  }};
  if (auto read = readJSON(content, fields); !read) {
    return fail(wrapError("monitor configuration is invalid", read.error()));
  }
  auto protectedToken = decodeBase64(disk.ProtectedToken);
  if (!protectedToken) return fail(wrapError("monitor configuration token is invalid", protectedToken.error()));
  return decodedConfig{
      .DeviceID = std::move(disk.DeviceID),
      .ProtectedToken = std::move(*protectedToken),
      .ServerURL = std::move(disk.ServerURL),
      .AgentVersion = std::move(disk.AgentVersion),
      .UploadIntervalSec = disk.UploadIntervalSec,
  };
}

result<loadedConfig> loadConfig() {
  auto path = configPath();
  if (!path) return fail(path.error());
  auto content = readWholeFile(*path);
  if (!content) {
    if (isNotExist(content.error())) return loadedConfig{};
    return fail(content.error());
  }

  auto decoded = decodeConfig(*content);
  if (!decoded) return fail(decoded.error());
  auto token = unprotect(decoded->ProtectedToken);
  if (!token) return fail(token.error());
  auto serverURL = normalizeServerURL(decoded->ServerURL);
  if (!serverURL) return fail(serverURL.error());

  loadedConfig loaded;
  loaded.Paired = true;
  loaded.Config = monitorConfig{
      .DeviceID = std::move(decoded->DeviceID),
      .Token = std::move(*token),
      .ServerURL = std::move(*serverURL),
      .AgentVersion = std::move(decoded->AgentVersion),
      .UploadIntervalSec = applyIntervalRule(decoded->UploadIntervalSec),
  };
  return loaded;
}

}  // namespace brackwen
