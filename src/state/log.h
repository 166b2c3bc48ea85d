// The monitor log and the process-wide logger. Every line is
// "YYYY/MM/DD hh:mm:ss message\n" in UTC.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/files.h"

namespace brackwen {

// One log line: UTC date and time, a blank, the message and a line feed unless
// the message already ends with one.
std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view message);

// Writes one line through the process-wide logger, stamped with the current
// time: to standard error until configureLogging has run, then to the log
// file. The line is written whole with one write under the logger's lock; a
// line that cannot be written is lost without a report.
void logMessage(std::string_view message);

// The open monitor log. While it lives the process-wide logger writes to it;
// when it goes away the logger returns to standard error and the file closes.
struct logFile {
  logFile() = default;
  explicit logFile(std::unique_ptr<appendFile> file) : File(std::move(file)) {}
  logFile(logFile&&) noexcept = default;
  logFile& operator=(logFile&& other) noexcept;
  ~logFile();

  // Detaches the logger and closes the file now.
  void close();

  std::unique_ptr<appendFile> File;
};

// Opens "monitor.log" in the data folder (append only, created 0600 when
// missing, never truncated) and points the process-wide logger at it. On
// failure nothing is opened and the logger keeps its output.
result<logFile> configureLogging();

}  // namespace brackwen
