/*
 * Line input for setup's questions: readLine gathers bytes from the shared buffer and refills it
 * from Source only when Pos reaches Len. prompt, askUnlessInterrupted and holdConsoleWindow all
 * read through readLine, so input typed ahead stays in the buffer for later calls.
 */
#include "main/prompt.h"

#include "base/text.h"
#include "platform/console.h"

namespace brackwen {

result<std::string> readLine(inputReader& in) {
  std::string line;
  for (;;) {
    // Refill only once the buffer is drained, so bytes already read ahead are never overwritten.
    if (in.Pos == in.Len) {
      auto got = in.Source(in.Buffer.data(), in.Buffer.size());
      if (!got) return fail(got.error());
      in.Pos = 0;
      in.Len = *got;
      // A zero-byte read ends the line with whatever was gathered: "CODE" followed by the end of
      // input gives "CODE".
      if (in.Len == 0) return line;
    }
    std::string_view avail(in.Buffer.data() + in.Pos, in.Len - in.Pos);
    auto lf = avail.find('\n');
    std::size_t take = lf == std::string_view::npos ? avail.size() : lf + 1;
    line.append(avail.substr(0, take));
    in.Pos += take;
    if (lf != std::string_view::npos) return line;
  }
}

result<std::string> prompt(inputReader& in, std::string_view label) {
  writeStandardOutput(label);
  auto line = readLine(in);
  if (!line) return fail(line.error());
  return std::string(trimSpace(*line));
}

result<std::string> askUnlessInterrupted(inputReader& in, std::string_view label) {
  if (consoleInterrupted()) return fail("setup interrupted");
  auto answer = prompt(in, label);
  // A read failure that is not an interrupt is passed on unchanged.
  if (!answer && !isInterrupt(answer.error())) return answer;
  if (!answer || consoleInterrupted()) {
    writeStandardOutput("\n");  // what follows goes on a line of its own
    return fail("setup interrupted");
  }
  return answer;
}

void holdConsoleWindow(inputReader& in) {
  if (!consoleClosesWithProcess()) return;
  writeStandardOutput("Press Enter to close this window.\n");
  (void)readLine(in);  // a line, the end of input or a failed read: the window may close
}

}  // namespace brackwen
