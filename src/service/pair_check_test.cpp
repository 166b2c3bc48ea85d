// The credential of a pairing reply: what the monitor stores and then sends as
// its bearer token and shows as the device identifier. The service decides
// their form; only what could break the Authorization header is refused.
#include <gtest/gtest.h>

#include "service/pair.h"

namespace brackwen {
namespace {

TEST(UsableCredential, Table) {
  // A JSON Web Token of 5,000 characters: three base64url parts.
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9." + std::string(4950, 'x') + ".c2lnbmF0dXJlLXBhcnQtb2YtaXQ";
  struct {
    const char* Name;
    bool Paired;
    std::string DeviceID, Token;
    bool Want;
  } cases[] = {
      {"plain", true, "dev-1", "tok-1", true},
      {"every bearer-token character", true, "dev", "AZaz09-._~+/==", true},
      {"colons", true, "dev", "t:with:colons", true},
      {"percent escape", true, "dev", "abc%21", true},
      {"= inside the token", true, "dev", "a=b", true},
      {"padding only", true, "dev", "==", true},
      {"JWT of 5,000 characters", true, "dev", jwt, true},
      {"blank inside the token", true, "dev", "tok en", true},
      {"non-ASCII token", true, "dev", "t\xC3\xB6k", true},
      {"U+00A0 in the token", true, "dev", "tok\xC2\xA0", true},
      {"empty token", true, "dev", "", false},
      {"CR LF in the token", true, "dev", "tok\r\nX-Injected: 1", false},
      {"line feed in the token", true, "dev", "tok\n", false},
      {"tab in the token", true, "dev", "\ttok", false},
      {"NUL in the token", true, "dev", std::string("tok\0x", 5), false},
      {"DEL in the token", true, "dev", "tok\x7f", false},
      {"C1 in the token", true, "dev", "tok\xC2\x85", false},
      {"not paired", false, "dev", "tok", false},
      {"empty device", true, "", "tok", false},
      {"device of 5,000 characters", true, std::string(5000, 'd'), "tok", true},
      {"device with letters and blanks", true, "Rig 7 \xE2\x80\x94 Keller", "tok", true},
      {"ESC in the device", true, "dev\x1b[2J", "tok", true},
      {"line feed in the device", true, "dev\n", "tok", true},
      {"NUL in the device", true, std::string("d\0v", 3), "tok", true},
      {"C1 in the device", true, "dev\xC2\x85", "tok", true},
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
