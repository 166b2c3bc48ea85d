// A test service run as a child process on Linux (brackwen-devserver,
// hostile-service): its standard output and error go to a file in a fresh
// temporary folder, and it counts as started once that output holds the line
// in which it announces itself (its URL). Under Windows the test run starts
// the services instead (cmake/service-fixture.sh).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brackwen::testing {

struct startedService {
  int Pid = -1;
  std::filesystem::path Folder;  // holds its output; removed by stopService
};

// Starts program (a file name in binDir()) with args and waits, at most 20
// seconds, for a line of its output that starts with announcement. Throws
// when it cannot start, ends first or does not announce itself in time.
startedService startService(const std::string& program, const std::vector<std::string>& args,
                            std::string_view announcement);

// Its standard output and error so far.
std::string serviceOutput(const std::filesystem::path& folder);

// Ends the service (no-op for a Pid of -1) and removes its folder.
void stopService(int pid, const std::filesystem::path& folder);

}  // namespace brackwen::testing
