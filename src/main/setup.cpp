#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "base/wipe.h"
#include "main/modes.h"
#include "main/prompt.h"
#include "platform/console.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/process.h"
#include "service/pair.h"
#include "service/server_url.h"
#include "startup/startup.h"
#include "state/config.h"
#include "telemetry/nvidia_smi.h"

namespace brackwen {

namespace {

void say(std::string_view line) { writeStandardOutput(std::string(line) + "\n"); }

// Setup registers and starts only a monitor that no other local user can
// replace (see checkOwnExecutable); where the platform only warns, the warning
// is shown once, since a process runs setup once.
status guardMonitor() {
  static bool warned = false;
  auto warning = checkOwnExecutable(monitorPath());
  if (!warning)
    return fail(wrapError("background monitor executable could be replaced by another user", warning.error()));
  if (!warning->empty() && !std::exchange(warned, true)) say(*warning);
  return {};
}

bool meansYes(std::string_view answer) { return answer.empty() || equalFold(answer, "y") || equalFold(answer, "yes"); }

// The dialogue of a rig without configuration: read the GPUs, ask for the
// code, pair with the --server URL (the built-in one when none was given),
// save, and offer the startup entry.
result<monitorConfig> pairRig(inputReader& in, const std::optional<serviceURL>& server) {
  say("Brackwen Monitor setup");
  say("Open Brackwen in Chrome, go to Account & Pro, choose Add rig monitor, and create a pairing code.");
  auto readings = readGPUs();
  if (!readings) return fail(readings.error());
  auto code = askUnlessInterrupted(in, "Pairing code: ");
  if (!code) return fail(code.error());
  if (code->empty()) return fail("a pairing code is required");
  auto url = server ? result<serviceURL>(*server) : normalizeServerURL(defaultServerURL);
  if (!url) return fail(url.error());
  auto config = pair(*url, *code, *readings);
  if (!config) return fail(config.error());
  if (auto saved = saveConfig(*config); !saved) return fail(saved.error());
  say("Rig paired successfully.");
  say("Device ID: " + outsideText(config->DeviceID));
  auto answer = askUnlessInterrupted(in, "Start automatically with Windows? [Y/n]: ");
  if (!answer) return fail(answer.error());
  if (meansYes(*answer)) {
    if (auto guarded = guardMonitor(); !guarded) return fail(guarded.error());
    if (auto installed = installStartup(monitorPath()); !installed) return fail(installed.error());
    say("Windows startup enabled for this user.");
  }
  return config;
}

status startMonitor() {
  const std::string path = monitorPath();
  if (auto found = statPath(path); !found) {
    return fail(wrapError("background monitor executable is missing beside setup", found.error()));
  }
  if (auto guarded = guardMonitor(); !guarded) return fail(guarded.error());
  if (auto started = startBackgroundMonitor(path); !started) {
    return fail(wrapError("could not start the background monitor", started.error()));
  }
  say("Monitor is running in the background. Logs are stored in your local BrackwenMonitor folder.");
  return {};
}

}  // namespace

status runSetup(const std::string& serverText, bool once) {
  catchConsoleInterrupts();  // Ctrl+C must not cut a save short
  inputReader in;
  auto loaded = loadConfig();
  if (!loaded) return fail(loaded.error());
  const bool paired = loaded->has_value();
  monitorConfig& config = paired ? **loaded : loaded->emplace();  // filled by pairing when not paired
  wipeAtExit wipeToken{config.Token};
  auto server = serverOption(serverText);
  if (!server) return fail(server.error());

  if (!paired) {
    auto fresh = pairRig(in, *server);
    if (!fresh) return fail(fresh.error());
    config = std::move(*fresh);
  } else if (*server && (*server)->text() != config.ServerURL.text()) {
    config.ServerURL = **server;
    if (auto saved = saveConfig(config); !saved) return fail(saved.error());
  }

  if (consoleInterrupted()) return fail("setup interrupted");
  if (once) {
    if (auto sent = readAndUpload(config); !sent) return fail(std::move(sent.error().Error));
    return {};
  }
  return startMonitor();
}

}  // namespace brackwen
