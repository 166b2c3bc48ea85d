/*
 * Starts hostile-service as a child process and waits for its service line, then reads both
 * origins from the output it has printed. The destructor stops the service and removes its folder.
 */
#include <stdexcept>

#include "testing/hostile_service.h"
#include "testing/service_process.h"

namespace brackwen::testing {

hostileService::hostileService() {
  // It prints the other origin first.
  startedService started = startService("hostile-service", {}, "service ");
  Pid = started.Pid;
  Folder = started.Folder.string();
  // Because the other origin comes first, output that holds the service line should hold both
  // lines, and the parse checks that. On failure the child is stopped before throwing, since no
  // destructor runs for a constructor that throws.
  if (!parseHostileOrigins(serviceOutput(Folder), *this)) {
    stopService(Pid, Folder);
    throw std::runtime_error("hostile-service did not start: " + serviceOutput(Folder));
  }
}

hostileService::~hostileService() { stopService(Pid, Folder); }

}  // namespace brackwen::testing
