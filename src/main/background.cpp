#include <optional>
#include <string>
#include <thread>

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

void runCycle(const monitorConfig& config) {
  auto readings = readGPUs();
  if (!readings) {
    logMessage("telemetry unavailable: " + errorText(readings.error()));
    return;
  }
  if (auto sent = upload(config, *readings, config.UploadIntervalSec); !sent) {
    logMessage("upload failed: " + errorText(sent.error()));
    return;
  }
  logMessage("uploaded telemetry: " + std::to_string(readings->size()) + " GPU(s)");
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
  if (!*loaded || (*loaded)->Token.empty()) return fail("this rig is not paired; run BrackwenMonitorSetup.exe first");
  monitorConfig& config = **loaded;
  wipeAtExit wipeToken{config.Token};
  auto readings = readGPUs();
  if (!readings) return fail(readings.error());
  if (auto sent = upload(config, *readings, config.UploadIntervalSec); !sent) return fail(sent.error());
  if (once) return {};

  const std::chrono::nanoseconds period = std::chrono::seconds(config.UploadIntervalSec);
  const monoTime start = std::chrono::steady_clock::now();
  monoTime previous = start;
  for (;;) {
    monoTime next = nextCycleStart(start, period, previous, std::chrono::steady_clock::now());
    std::this_thread::sleep_until(next);
    previous = next;
    runCycle(config);
  }
}

}  // namespace brackwen
