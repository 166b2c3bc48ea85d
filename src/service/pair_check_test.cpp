// The credential of a pairing reply: what the monitor stores and then sends as
// its bearer token and shows as the device identifier.
#include <gtest/gtest.h>

#include "service/pair.h"

namespace brackwen {
namespace {

TEST(UsableCredential, Table) {
  const std::string longest(4096, 'a');
  const std::string deviceLongest = std::string(255, 'd') + "\xC3\xA4";  // 256 characters, 257 bytes
  struct {
    const char* Name;
    bool Paired;
    std::string DeviceID, Token;
    bool Want;
  } cases[] = {
      {"plain", true, "dev-1", "tok-1", true},
      {"every token character", true, "dev", "AZaz09-._~+/==", true},
      {"only letters then one =", true, "dev", "abc=", true},
      {"longest token", true, "dev", longest, true},
      {"token too long", true, "dev", longest + "a", false},
      {"empty token", true, "dev", "", false},
      {"token of padding only", true, "dev", "==", false},
      {"= inside the token", true, "dev", "a=b", false},
      {"CR LF in the token", true, "dev", "tok\r\nX-Injected: 1", false},
      {"blank in the token", true, "dev", "tok en", false},
      {"non-ASCII token", true, "dev", "t\xC3\xB6k", false},
      {"NUL in the token", true, "dev", std::string("tok\0x", 5), false},
      {"not paired", false, "dev", "tok", false},
      {"empty device", true, "", "tok", false},
      {"device of 256 characters", true, deviceLongest, "tok", true},
      {"device of 257 characters", true, deviceLongest + "d", "tok", false},
      {"device with letters and blanks", true, "Rig 7 \xE2\x80\x94 Keller", "tok", true},
      {"ESC in the device", true, "dev\x1b[2J", "tok", false},
      {"line feed in the device", true, "dev\n", "tok", false},
      {"DEL in the device", true, "dev\x7f", "tok", false},
      {"C1 in the device", true, "dev\xC2\x85", "tok", false},
      {"U+00A0 in the device", true, "dev\xC2\xA0", "tok", true},
      {"device not UTF-8", true, "dev\xFF", "tok", false},
  };
  for (const auto& c : cases) {
    pairResponse reply;
    reply.Paired = c.Paired;
    reply.DeviceID = c.DeviceID;
    reply.Token = c.Token;
    EXPECT_EQ(usableCredential(reply), c.Want) << c.Name;
  }
}

}  // namespace
}  // namespace brackwen
