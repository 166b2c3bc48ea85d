// The forms of credential a service may issue, end to end: setup pairs with a
// reply that carries them and uploads once, then the monitor loads what setup
// stored and uploads again. Every form but a token with a control character
// is accepted, stored, loaded and sent as it came; the device identifier is
// printed escaped.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "testing/hostile_service.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// A header value as the service records it: cpp-httplib, which it is built on,
// decodes percent escapes in every received header but Location.
std::string asReceived(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

struct credentialForms : ::testing::Test {
  testing::hostileService Hostile;
  std::vector<std::string> Env{
      "PATH=" + testing::fakeSMIDir().string() + testing::pathListSeparator + getEnv("PATH").value_or(""),
      testing::fakeSMIScript({"simulate 1"})};

  testing::runResult run(const std::string& program, std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), (testing::binDir() / testing::programName(program)).string());
    return testing::runProgram(args, {Env, input, std::chrono::seconds(60), {}});
  }
  // The requests to chain echo-pair that the service received since it had
  // received skip. Under Wine other suites reach the same service at the same
  // time; none of them uses this chain.
  json requestsAfter(std::size_t skip) {
    json all = json::parse(Hostile.record());
    std::vector<json> ours;
    for (auto it = all.begin() + static_cast<std::ptrdiff_t>(skip); it != all.end(); ++it) {
      if ((*it)["target"].get<std::string>().starts_with("/r/echo-pair/")) ours.push_back(*it);
    }
    return json(ours);
  }
};

TEST_F(credentialForms, AnyTokenWithoutAControlCharacterPairsAndUploads) {
  // A JSON Web Token of 5,000 characters: three base64url parts.
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9." + std::string(4950, 'x') + ".c2lnbmF0dXJlLXBhcnQtb2YtaXQ";
  struct row {
    std::string DeviceID, Token;
    std::string Shown;  // the device identifier as setup prints it
  } rows[] = {
      {"dev-1", "t:with:colons", "dev-1"},
      {"dev-2", "abc%21", "dev-2"},
      {"dev-3", jwt, "dev-3"},
      {"dev-4", "a=b c/d?e", "dev-4"},
      {"dev-9", "t\xC3\xB6k-\xE2\x82\xAC", "dev-9"},
      {"rig\x1b[2J", "tok-5", "rig\\x1b[2J"},
      {std::string("rig\0six", 7), "tok-6", "rig\\x00six"},
      {"rig\xC2\x85seven", "tok-7", "rig\\u0085seven"},
      {std::string(600, 'd'), "tok-8", std::string(512, 'd') + "... (88 more bytes)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Token.substr(0, 40));
    testing::tempHome home;
    const std::size_t before = json::parse(Hostile.record()).size();
    const std::string url = Hostile.Service + "/r/echo-pair/0";
    const std::string code = hex(json{{"deviceId", r.DeviceID}, {"token", r.Token}}.dump());

    auto setup = run("BrackwenMonitorSetup", {"--server", url, "--once"}, code + "\nn\n");
    EXPECT_EQ(setup.ExitCode, 0) << setup.Stderr;
    EXPECT_NE(setup.Stdout.find("Rig paired successfully.\nDevice ID: " + r.Shown + "\n"), std::string::npos)
        << setup.Stdout;
    auto monitor = run("BrackwenMonitor", {"--background", "--once"});
    EXPECT_EQ(monitor.ExitCode, 0) << monitor.Stderr;

    // The pairing request carries no token; both uploads carry it whole.
    json requests = requestsAfter(before);
    ASSERT_EQ(requests.size(), 3u) << requests.dump();
    EXPECT_FALSE(requests[0]["headers"].contains("Authorization"));
    for (int i : {1, 2}) {
      EXPECT_EQ(requests[i]["headers"].value("Authorization", ""), "Bearer " + asReceived(r.Token)) << i;
      EXPECT_EQ(json::parse(requests[i]["body"].get<std::string>()).value("action", ""), "telemetry");
    }
  }
}

TEST_F(credentialForms, TokenWithAControlCharacterIsNotSaved) {
  for (std::string token : {"tok\r\nX-Injected: 1", "tok\n", "\ttok", "tok\x7f", "tok\xC2\x85"}) {
    SCOPED_TRACE(json(token).dump());
    testing::tempHome home;
    const std::size_t before = json::parse(Hostile.record()).size();
    const std::string code = hex(json{{"deviceId", "dev-1"}, {"token", token}}.dump());
    auto setup = run("BrackwenMonitorSetup", {"--server", Hostile.Service + "/r/echo-pair/0", "--once"}, code + "\n");
    EXPECT_EQ(setup.ExitCode, 1);
    EXPECT_EQ(setup.Stderr, "Brackwen Monitor stopped: pairing response did not contain a usable device credential\n");
    EXPECT_FALSE(fs::exists(home.dataFolder() / "config.json"));
    EXPECT_EQ(requestsAfter(before).size(), 1u);
  }
}

}  // namespace
}  // namespace brackwen
