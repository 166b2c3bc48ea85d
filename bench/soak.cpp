// Soak: many upload cycles in one process against brackwen-devserver over
// HTTPS on loopback, each cycle run directly (read the GPUs through the
// stand-in nvidia-smi, upload, log) instead of waiting for the timer.
// Prints anonymous and resident memory, open descriptors and this process's
// own CPU per cycle every thousand cycles, and fails when memory or
// descriptors grow between the first thousand and the last.
// With --close the service closes every connection after its reply, so that
// each cycle reconnects. Run under scripts/with-test-ca.sh (root), the service
// is checked against the system's roots plus that test CA, as on a rig;
// otherwise against the test CA alone.
// Usage: brackwen_soak [cycles, default 10000] [--close]
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "main/modes.h"
#include "platform/http_testing.h"
#include "service/pair.h"
#include "state/config.h"
#include "state/log.h"
#include "telemetry/nvidia_smi.h"
#include "testing/test_server.h"
#include "testing/testing.h"

namespace fs = std::filesystem;
using namespace brackwen;

namespace {

// The number after label in a /proc file of this process (KiB there).
long procField(const char* file, std::string_view label) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(label)) return std::atol(line.c_str() + label.size());
  }
  return -1;
}

// CPU time of all threads of this process, from the scheduler.
double ownCPUms() {
  unsigned long long sum = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    unsigned long long ns = 0;
    std::ifstream(task.path() / "schedstat") >> ns;
    sum += ns;
  }
  return static_cast<double>(sum) / 1e6;
}

int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the iterator's own
}

int countLines(const std::string& text, std::string_view needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 10000;
  bool close = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--close") {
      close = true;
    } else {
      cycles = std::atoi(argv[i]);
    }
  }
  if (cycles < 2000) {
    std::cerr << "brackwen_soak: at least 2000 cycles\n";
    return 2;
  }
  testing::tempHome home;
  testing::setEnv("PATH", testing::fakeSMIDir().string() + ":/usr/bin:/bin");
  testing::setEnv("FAKE_SMI_SCRIPT", "simulate 2");
  std::string cert, key;
  if (const char* ca = std::getenv("BRACKWEN_TEST_CA"); ca != nullptr && ca[0] != '\0') {
    cert = std::string(ca) + "/server.pem", key = std::string(ca) + "/server.key";
  } else {
    const auto& certs = testing::testCerts();
    cert = certs.CertFile.string(), key = certs.KeyFile.string();
    setTestCAFileForTesting(certs.CAFile.string());
  }
  testing::devServerProcess server({"--cert", cert, "--key", key, "--idle-timeout", close ? "0" : "60"});

  auto readings = readGPUs();
  if (!readings) return std::cerr << errorText(readings.error()) << "\n", 1;
  auto config = pair(normalizeServerURL(server.URL).value(), server.PairingCodes.at(0), *readings);
  if (!config) return std::cerr << "pairing: " << errorText(config.error()) << "\n", 1;
  auto log = configureLogging();
  if (!log) return std::cerr << errorText(log.error()) << "\n", 1;

  std::cout << "cycles  anon(KiB)  VmRSS(KiB)  fds  CPU ms/cycle  wall ms/cycle\n";
  long rssAtFirstThousand = 0;
  int fdsAtFirstThousand = 0;
  long rss = 0;
  int fds = 0;
  long anonAtFirstThousand = 0, anon = 0;
  auto lap = std::chrono::steady_clock::now();
  double cpuLap = ownCPUms();
  for (int i = 1; i <= cycles; ++i) {
    runCycle(*config);
    if (i % 1000 != 0) continue;
    rss = procField("/proc/self/status", "VmRSS:");
    anon = procField("/proc/self/smaps_rollup", "Anonymous:");
    fds = openDescriptors();
    auto now = std::chrono::steady_clock::now();
    double cpu = ownCPUms();
    std::cout << i << "  " << anon << "  " << rss << "  " << fds << "  " << (cpu - cpuLap) / 1000 << "  "
              << std::chrono::duration<double, std::milli>(now - lap).count() / 1000 << std::endl;
    lap = now;
    cpuLap = cpu;
    if (i == 1000) rssAtFirstThousand = rss, fdsAtFirstThousand = fds, anonAtFirstThousand = anon;
  }
  log->close();

  std::string logged = testing::readFile(home.dataFolder() / "monitor.log");
  int uploaded = countLines(logged, "uploaded telemetry: 2 GPU(s)\n");
  int lines = countLines(logged, "\n");
  std::cout << "uploads logged: " << uploaded << " of " << cycles << ", other log lines: " << lines - uploaded << "\n";
  std::cout << (close ? "service closing every connection" : "connection kept") << "; VmRSS after 1000 cycles "
            << rssAtFirstThousand << " KiB, after " << cycles << " " << rss << " KiB; anonymous " << anonAtFirstThousand
            << " and " << anon << " KiB; descriptors " << fdsAtFirstThousand << " and " << fds << "\n";
  // A leak of even 100 bytes a cycle would add about 880 KiB over 9,000 cycles.
  bool flat = rss - rssAtFirstThousand <= 512 && anon - anonAtFirstThousand <= 512 && fds == fdsAtFirstThousand;
  bool complete = uploaded == cycles && lines == cycles;
  std::cout << (flat && complete ? "soak: flat\n" : "soak: FAILED\n");
  return flat && complete ? 0 : 1;
}
