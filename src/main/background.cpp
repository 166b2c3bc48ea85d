/*
 * Runs the background monitor. readAndUpload reads the GPUs and uploads the readings, tagging any
 * failure with the step that failed. runBackground takes the per-user lock unless once is set,
 * loads the paired config, and does a first read and upload whose failure ends the process. It
 * then loops on the timer grid, where runCycle only logs each result and goes on.
 */
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/wipe.h"

#include "main/modes.h"
#include "main/timer_grid.h"
#include "platform/monitor_lock.h"
#include "service/upload.h"
#include "state/config.h"
#include "state/data_dir.h"
#include "state/log.h"
#include "telemetry/nvidia_smi.h"

namespace brackwen {

std::expected<std::size_t, cycleFailure> readAndUpload(const monitorConfig& config) {
  auto readings = readGPUs();
  if (!readings) return std::unexpected(cycleFailure{cycleStep::reading, std::move(readings.error())});
  if (auto sent = upload(config, *readings, config.UploadIntervalSec); !sent) {
    return std::unexpected(cycleFailure{cycleStep::uploading, std::move(sent.error())});
  }
  // The count of readings, logged by runCycle as the number of GPUs uploaded.
  return readings->size();
}

void runCycle(const monitorConfig& config) {
  auto sent = readAndUpload(config);
  if (!sent) {
    // Any step other than reading is reported as an upload failure.
    const bool reading = sent.error().Step == cycleStep::reading;
    logMessage((reading ? "telemetry unavailable: " : "upload failed: ") + errorText(sent.error().Error));
    return;
  }
  logMessage("uploaded telemetry: " + std::to_string(*sent) + " GPU(s)");
}

status runBackground(bool once) {
  // One monitor loop per user: a second one ends before it reads or uploads
  // anything. The lock stays held for as long as this process runs.
  std::optional<monitorLock> lock;
  if (!once) {
    auto folder = dataDirectory();
    if (!folder) return fail(folder.error());
    auto taken = takeMonitorLock(*folder);
    if (!taken) return fail(taken.error());
    if (!*taken) {
      logMessage("monitor already running; this one ends");
      return {};
    }
    lock = std::move(*taken);
  }
  auto loaded = loadConfig();
  if (!loaded) return fail(loaded.error());
  // No stored config and a config with an empty token both count as unpaired.
  if (!*loaded || (*loaded)->Token.empty()) return fail("this rig is not paired; run BrackwenMonitorSetup.exe first");
  monitorConfig& config = **loaded;
  // The loop below has no exit, so this wipe takes effect on the returns before it.
  wipeAtExit wipeToken{config.Token};
  if (auto sent = readAndUpload(config); !sent) return fail(std::move(sent.error().Error));
  if (once) return {};

  const std::chrono::nanoseconds period = std::chrono::seconds(config.UploadIntervalSec);
  const monoTime start = std::chrono::steady_clock::now();
  monoTime previous = start;
  for (;;) {
    // The next start is derived from the fixed start and the last planned start, and previous
    // takes the planned time rather than the moment sleep_until woke.
    monoTime next = nextCycleStart(start, period, previous, std::chrono::steady_clock::now());
    std::this_thread::sleep_until(next);
    previous = next;
    runCycle(config);
  }
}

}  // namespace brackwen
