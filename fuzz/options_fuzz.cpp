// The command line: arguments are the input split at NUL bytes.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "main/options.h"

using namespace brackwen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first argument is the program name, so the input's pieces become the arguments after it.
  std::vector<std::string> args{"prog"};
  std::string current;
  for (char c : fuzz::asText(data, size)) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last piece is pushed even when empty, so n NUL bytes give n + 1 arguments, and an empty
  // input gives one empty argument.
  args.push_back(current);
  auto parsed = parseOptions(args);
  fuzz::check(!parsed.ExitStatus || *parsed.ExitStatus == 0 || *parsed.ExitStatus == 2, "exit status 0 or 2");
  fuzz::check(parsed.ExitStatus.has_value() || parsed.Stderr.empty(), "no message without an exit");
  return 0;
}
