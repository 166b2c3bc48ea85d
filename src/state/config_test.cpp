/*
 * Tests, on every platform, the configuration file's format and loading rules. They cover what a
 * missing file means, how each kind of content loads or fails, the exact text a save writes, and
 * that the token never appears in clear. They also check that quotes, control and multi-byte
 * characters survive a round trip and that each save rewrites the whole file with its own time.
 * LoadTable writes raw content and compares either the loaded record or the start of the error
 * text.
 */
#include "state/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.h"
#include "platform/secret.h"
#include "service/server_url.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::tempHome;
using testing::writeFile;

const std::string httpsOnly = "monitor server URL must use HTTPS; HTTP is allowed only for localhost testing";

fs::path configFile(const tempHome& home) { return home.dataFolder() / "config.json"; }

serviceURL serverURL(std::string_view text) { return normalizeServerURL(text).value(); }

// Builds a UTC time point from calendar fields; ms lets a test show that fractions of a second are
// not written.
std::chrono::system_clock::time_point at(int year, unsigned month, unsigned day, int h, int m, int s, int ms = 0) {
  using namespace std::chrono;
  return sys_days(std::chrono::year(year) / month / day) + hours(h) + minutes(m) + seconds(s) + milliseconds(ms);
}

// The text of the "protectedToken" member of a file as written.
std::string storedToken(const std::string& file) {
  // 19 is the length of the searched prefix, so at lands on the token's first character. The text
  // runs to the next quote, which base64 never contains.
  auto at = file.find("\"protectedToken\": \"") + 19;
  return file.substr(at, file.find('"', at) - at);
}

TEST(Config, MissingFileIsNotPaired) {
  tempHome home;
  auto loaded = loadConfig();
  ASSERT_TRUE(loaded) << errorText(loaded.error());
  EXPECT_FALSE(loaded->has_value());
  // Loading creates the data folder, because configPath makes it; only the file stays absent.
  EXPECT_TRUE(fs::is_directory(home.dataFolder()));
  EXPECT_FALSE(fs::exists(configFile(home)));
}

TEST(Config, LoadTable) {
  struct loadCase {
    std::string Content;
    std::string Error;  // empty: loads; else the start of the error text
    std::string DeviceID = "";
    std::int64_t Interval = 60;
    // The defaults are what {} loads to: empty texts, an interval of 60 and the default server
    // URL.
    std::string ServerURL = std::string(defaultServerURL);
    std::string AgentVersion = "";
  };
  const std::string invalid = "monitor configuration is invalid: ";
  const std::string badToken = "monitor configuration token is invalid: ";
  // The interval rule keeps 5 through 900 and turns anything else, including 0, negatives, null
  // and the largest int64, into 60. Non-integer numbers such as 60.0 or 6e1, and values past
  // int64, are invalid JSON. Member names match whatever their case, and a later duplicate wins
  // unless it is null, which keeps the earlier value. An empty serverUrl loads as the default URL.
  // AQID is valid base64 but not a protected token.
  const loadCase cases[] = {
      {"{}", ""},
      {"null", ""},
      {" \n\t{ } \r\n", ""},
      {R"({"uploadIntervalSeconds": 4})", "", "", 60},
      {R"({"uploadIntervalSeconds": 5})", "", "", 5},
      {R"({"uploadIntervalSeconds": 900})", "", "", 900},
      {R"({"uploadIntervalSeconds": 901})", "", "", 60},
      {R"({"uploadIntervalSeconds": 0})", "", "", 60},
      {R"({"uploadIntervalSeconds": -1})", "", "", 60},
      {R"({"uploadIntervalSeconds": null})", "", "", 60},
      {R"({"uploadIntervalSeconds": 9223372036854775807})", "", "", 60},
      {R"({"uploadIntervalSeconds": "60"})", invalid},
      {R"({"uploadIntervalSeconds": 60.5})", invalid},
      {R"({"uploadIntervalSeconds": 6e1})", invalid},
      {R"({"uploadIntervalSeconds": 60.0})", invalid},
      {R"({"uploadIntervalSeconds": 9223372036854775808})", invalid},
      {R"({"uploadIntervalSeconds": true})", invalid},
      {R"({"deviceId": 7})", invalid},
      {R"({"createdAt": 7})", invalid},
      {R"({"agentVersion": ["0.1.0"]})", invalid},
      {R"({"DeviceID": "a", "AGENTVERSION": "v", "UploadIntervalSeconds": 30})", "", "a", 30,
       std::string(defaultServerURL), "v"},
      {R"({"device_id": "a", "extra": [1, {"x": null}], "deviceId": "b"})", "", "b"},
      {R"({"deviceId": "a", "deviceId": "b"})", "", "b"},
      {R"({"deviceId": "a", "deviceId": null})", "", "a"},
      {R"({"extra": [1,})", invalid},
      {"", invalid},
      {"{", invalid},
      {"[]", invalid},
      {"\"text\"", invalid},
      {"60", invalid},
      {"true", invalid},
      {"{} x", invalid},
      {"{}{}", invalid},
      {"null null", invalid},
      {R"({"protectedToken": "abc"})", badToken},
      {R"({"protectedToken": "ab!c"})", badToken},
      {R"({"protectedToken": "AQID=A=="})", badToken},
      {R"({"protectedToken": "AQID"})", "Windows token unprotection failed: "},
      {R"({"serverUrl": ""})", ""},
      {R"({"serverUrl": "  https://rigs.example/api/monitor// "})", "", "", 60, "https://rigs.example/api/monitor"},
      {R"({"serverUrl": "http://localhost:8080/api/"})", "", "", 60, "http://localhost:8080/api"},
      {R"({"serverUrl": "http://rigs.example/api"})", httpsOnly},
      {R"({"serverUrl": "https://user@rigs.example/api"})", "monitor server URL is invalid"},
      // Checks run in order: JSON, then the token's encoding, then its protection, then the URL.
      {R"({"protectedToken": "ab!c", "deviceId": 1})", invalid},
      {R"({"protectedToken": "ab!c", "serverUrl": "http://rigs.example"})", badToken},
      {R"({"protectedToken": "AQID", "serverUrl": "http://rigs.example"})", "Windows token unprotection failed: "},
  };
  for (const auto& c : cases) {
    tempHome home;
    // The folder is made first so the raw content can be written where loadConfig looks.
    fs::create_directories(home.dataFolder());
    writeFile(configFile(home), c.Content);
    auto loaded = loadConfig();
    if (!c.Error.empty()) {
      ASSERT_FALSE(loaded) << c.Content;
      EXPECT_TRUE(errorText(loaded.error()).starts_with(c.Error)) << c.Content << "\n" << errorText(loaded.error());
      // For the HTTPS rule the whole text must match, so nothing may be appended to it.
      if (c.Error == httpsOnly) {
        EXPECT_EQ(errorText(loaded.error()), httpsOnly);
      }
      // A failed load leaves the file alone.
      EXPECT_EQ(readFile(configFile(home)), c.Content);
      continue;
    }
    ASSERT_TRUE(loaded) << c.Content << "\n" << errorText(loaded.error());
    ASSERT_TRUE(loaded->has_value()) << c.Content;
    EXPECT_EQ((*loaded)->DeviceID, c.DeviceID) << c.Content;
    // No case stores a token, and no stored token decodes to no bytes, which unprotect returns as
    // an empty token.
    EXPECT_EQ((*loaded)->Token, "") << c.Content;
    EXPECT_EQ((*loaded)->ServerURL.text(), c.ServerURL) << c.Content;
    EXPECT_EQ((*loaded)->AgentVersion, c.AgentVersion) << c.Content;
    EXPECT_EQ((*loaded)->UploadIntervalSec, c.Interval) << c.Content;
  }
}

TEST(Config, SaveWritesTheExactLayout) {
  tempHome home;
  // Trailing slashes and an interval above 900 show what a save stores: the normalised URL text
  // and the interval as given.
  monitorConfig config{"dev-1", "bearer-s3cret", serverURL("https://rigs.example/api/monitor//"), "0.1.0", 1000};
  // 999 ms are passed so the expected text can show that fractions are dropped.
  ASSERT_TRUE(saveConfigAt(config, at(2025, 3, 7, 9, 5, 2, 999)));
  std::string file = readFile(configFile(home));
  // The protected text cannot be written out in advance, so it is taken from the file and checked
  // below by unprotecting it.
  std::string token = storedToken(file);
  EXPECT_EQ(file,
            "{\n"
            "  \"deviceId\": \"dev-1\",\n"
            "  \"protectedToken\": \"" +
                token +
                "\",\n"
                "  \"serverUrl\": \"https://rigs.example/api/monitor\",\n"
                "  \"agentVersion\": \"0.1.0\",\n"
                "  \"uploadIntervalSeconds\": 1000,\n"
                "  \"createdAt\": \"2025-03-07T09:05:02Z\"\n"
                "}");
  EXPECT_EQ(unprotect(decodeBase64(token).value()).value(), "bearer-s3cret");

  auto loaded = loadConfig();
  ASSERT_TRUE(loaded) << errorText(loaded.error());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->DeviceID, "dev-1");
  EXPECT_EQ((*loaded)->Token, "bearer-s3cret");
  EXPECT_EQ((*loaded)->ServerURL.text(), "https://rigs.example/api/monitor");
  EXPECT_EQ((*loaded)->AgentVersion, "0.1.0");
  EXPECT_EQ((*loaded)->UploadIntervalSec, 60);  // 1000 is stored as given, the rule applies on load
}

TEST(Config, TokenNeverStoredInClear) {
  tempHome home;
  const std::string token = "bearer-0123456789abcdef";
  ASSERT_TRUE(saveConfig({"dev", token, serverURL("https://rigs.example/api"), "0.1.0", 60}));
  // Every regular file under the home is searched, key and configuration alike, for the token in
  // plain and in base64 form.
  for (const auto& entry : fs::recursive_directory_iterator(home.Root)) {
    if (!entry.is_regular_file()) continue;
    std::string content = readFile(entry.path());
    EXPECT_EQ(content.find(token), std::string::npos) << entry.path();
    EXPECT_EQ(content.find(encodeBase64(token)), std::string::npos) << entry.path();
  }
}

TEST(Config, RoundTripsTexts) {
  tempHome home;
  // Quotes, backslashes, control characters, multi-byte UTF-8 and HTML characters must be escaped
  // on save and read back unchanged.
  monitorConfig config{"d\"e\\v\n\t\x01 \xc3\xa9 \xe2\x80\xa8 <&>", "tok", serverURL("http://127.0.0.1:9/api"), "v\"1",
                       5};
  ASSERT_TRUE(saveConfig(config));
  auto loaded = loadConfig();
  ASSERT_TRUE(loaded) << errorText(loaded.error());
  EXPECT_EQ((*loaded)->DeviceID, config.DeviceID);
  EXPECT_EQ((*loaded)->AgentVersion, config.AgentVersion);
  EXPECT_EQ((*loaded)->Token, "tok");
  EXPECT_EQ((*loaded)->UploadIntervalSec, 5);
}

TEST(Config, EmptyTokenIsStoredEmpty) {
  tempHome home;
  ASSERT_TRUE(saveConfig({"dev", "", serverURL("https://rigs.example/api"), "0.1.0", 60}));
  // An empty token is written as an empty string and is not protected.
  EXPECT_EQ(storedToken(readFile(configFile(home))), "");
  EXPECT_FALSE(fs::exists(home.DataHome));  // no key is made for no token
  auto loaded = loadConfig();
  ASSERT_TRUE(loaded) << errorText(loaded.error());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->Token, "");
}

TEST(Config, EachSaveRecordsItsTime) {
  tempHome home;
  monitorConfig config{"dev", "tok", serverURL("https://rigs.example/api"), "0.1.0", 60};
  // The two times cross a year boundary, so the second file shows each save writes its own time
  // and does not keep the earlier one.
  ASSERT_TRUE(saveConfigAt(config, at(2025, 12, 31, 23, 59, 59)));
  std::string first = readFile(configFile(home));
  ASSERT_TRUE(saveConfigAt(config, at(2026, 1, 1, 0, 0, 0)));
  std::string second = readFile(configFile(home));
  EXPECT_NE(first.find("\"createdAt\": \"2025-12-31T23:59:59Z\""), std::string::npos) << first;
  EXPECT_NE(second.find("\"createdAt\": \"2026-01-01T00:00:00Z\""), std::string::npos) << second;
}

TEST(Config, NewSaveReplacesOlderMembers) {
  tempHome home;
  fs::create_directories(home.dataFolder());
  // The old file has a member that saves never write, so a save that merged with it instead of
  // replacing it would show up.
  writeFile(configFile(home), R"({"deviceId": "old", "legacy": true})");
  ASSERT_TRUE(saveConfig({"new", "", serverURL("https://rigs.example/api"), "0.1.0", 60}));
  std::string file = readFile(configFile(home));
  EXPECT_EQ(file.find("legacy"), std::string::npos);
  EXPECT_NE(file.find("\"deviceId\": \"new\""), std::string::npos);
}

}  // namespace
}  // namespace brackwen
