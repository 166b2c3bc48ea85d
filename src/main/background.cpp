#include <string>
#include <thread>

#include "base/wipe.h"

#include "main/modes.h"
#include "main/timer_grid.h"
#include "service/upload.h"
#include "state/config.h"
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
  auto loaded = loadConfig();
  if (!loaded) return fail(loaded.error());
  wipeAtExit wipeToken{loaded->Config.Token};
  const auto& [config, paired] = *loaded;
  if (!paired || config.Token.empty()) return fail("this rig is not paired; run BrackwenMonitorSetup.exe first");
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
