// tools/hostile-service, the service of scripted redirect chains, for tests
// that run on both targets. On Linux the test starts it; under Windows (and
// Wine) the test run starts the Linux build beside the tests and names the
// file of its origins in BRACKWEN_HOSTILE_FILE.
#pragma once

#include <string>

namespace brackwen::testing {

struct hostileService {
  hostileService();
  ~hostileService();
  hostileService(const hostileService&) = delete;
  hostileService& operator=(const hostileService&) = delete;

  std::string Service;  // "http://127.0.0.1:A", the service's origin
  std::string Other;    // "http://127.0.0.1:B", another origin
  // The JSON array of every request either origin received so far.
  std::string record() const;

 private:
  int Pid = -1;
  std::string Folder;
};

// Reads the two lines "other URL" and "service URL" that the program prints.
bool parseHostileOrigins(const std::string& text, hostileService& into);

}  // namespace brackwen::testing
