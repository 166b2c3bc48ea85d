/*
 * Writes timestamped lines to one destination for the whole process. Lines go to standard error
 * until configureLogging opens monitor.log in the data folder. They then go to that file until the
 * returned logFile is closed or destroyed. One mutex guards both the destination pointer and each
 * write, so lines from different threads do not interleave and no file is written after it is
 * detached.
 */
#include "state/log.h"

#include <cstdio>
#include <mutex>

#include "base/clock.h"
#include "state/data_dir.h"

namespace brackwen {

namespace {

// One per process: where lines go, and the lock that keeps them whole.
struct processLogger {
  std::mutex Lock;
  appendFile* Output = nullptr;  // null: standard error
};

processLogger& theLogger() {
  static processLogger logger;
  return logger;
}

}  // namespace

std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view message) {
  std::string line = formatUTC(utcTimeOf(when), '/', ' ') + ' ';
  line += message;
  // A newline is added only when missing, so a message that already ends in one is not doubled,
  // and an empty message still gives a full line.
  if (message.empty() || message.back() != '\n') line += '\n';
  return line;
}

void logMessage(std::string_view message) {
  std::string line = formatLogLine(std::chrono::system_clock::now(), message);
  processLogger& logger = theLogger();
  std::lock_guard lock(logger.Lock);
  if (logger.Output != nullptr) {
    (void)logger.Output->write(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

logFile& logFile::operator=(logFile&& other) noexcept {
  if (this != &other) {
    close();
    File = std::move(other.File);
  }
  return *this;
}

logFile::~logFile() { close(); }

void logFile::close() {
  if (!File) return;
  {
    processLogger& logger = theLogger();
    std::lock_guard lock(logger.Lock);
    // The file is detached only if it is still the destination; a later configureLogging may have
    // replaced it.
    if (logger.Output == File.get()) logger.Output = nullptr;
  }
  // The file is freed after the lock is released, when no writer can reach it any more.
  File.reset();
}

result<logFile> configureLogging() {
  auto dir = dataDirectory();
  if (!dir) return fail(dir.error());
  auto opened = openAppend(joinPath(*dir, logFileName));
  if (!opened) return fail(opened.error());
  auto file = std::make_unique<appendFile>(std::move(*opened));
  processLogger& logger = theLogger();
  {
    std::lock_guard lock(logger.Lock);
    // Set under the lock so that a concurrent logMessage sees either the old destination or the
    // new one.
    logger.Output = file.get();
  }
  return logFile(std::move(file));
}

}  // namespace brackwen
