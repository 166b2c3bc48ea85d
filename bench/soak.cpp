// Soak: many upload cycles in one process against brackwen-devserver over
// HTTPS on loopback, each cycle run directly (read the GPUs through the
// stand-in nvidia-smi, upload, log) instead of waiting for the timer.
// Prints resident memory and open descriptors every thousand cycles and
// fails when either grows between the first thousand and the last.
// Usage: brackwen_soak [cycles, default 10000]
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "main/modes.h"
#include "service/pair.h"
#include "platform/http.h"
#include "state/config.h"
#include "state/log.h"
#include "telemetry/nvidia_smi.h"
#include "testing/test_server.h"
#include "testing/testing.h"

namespace fs = std::filesystem;
using namespace brackwen;

namespace {

// VmRSS of this process in KiB.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return -1;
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
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (cycles < 2000) {
    std::cerr << "brackwen_soak: at least 2000 cycles\n";
    return 2;
  }
  testing::tempHome home;
  testing::setEnv("PATH", testing::fakeSMIDir().string() + ":/usr/bin:/bin");
  testing::setEnv("FAKE_SMI_SIMULATE", "2");
  const auto& certs = testing::testCerts();
  testing::devServerProcess server({"--cert", certs.CertFile.string(), "--key", certs.KeyFile.string()});
  setTestCAFileForTesting(certs.CAFile.string());

  auto readings = readGPUs();
  if (!readings) return std::cerr << errorText(readings.error()) << "\n", 1;
  auto config = pair(server.URL, server.PairingCodes.at(0), *readings);
  if (!config) return std::cerr << "pairing: " << errorText(config.error()) << "\n", 1;
  auto log = configureLogging();
  if (!log) return std::cerr << errorText(log.error()) << "\n", 1;

  std::cout << "cycles  VmRSS(KiB)  fds  ms/cycle\n";
  long rssAtFirstThousand = 0;
  int fdsAtFirstThousand = 0;
  long rss = 0;
  int fds = 0;
  auto lap = std::chrono::steady_clock::now();
  for (int i = 1; i <= cycles; ++i) {
    runCycle(*config);
    if (i % 1000 != 0) continue;
    rss = residentKiB();
    fds = openDescriptors();
    auto now = std::chrono::steady_clock::now();
    std::cout << i << "  " << rss << "  " << fds << "  "
              << std::chrono::duration<double, std::milli>(now - lap).count() / 1000 << std::endl;
    lap = now;
    if (i == 1000) rssAtFirstThousand = rss, fdsAtFirstThousand = fds;
  }
  log->close();

  std::string logged = testing::readFile(home.dataFolder() / "monitor.log");
  int uploaded = countLines(logged, "uploaded telemetry: 2 GPU(s)\n");
  int lines = countLines(logged, "\n");
  std::cout << "uploads logged: " << uploaded << " of " << cycles << ", other log lines: " << lines - uploaded << "\n";
  std::cout << "VmRSS after 1000 cycles " << rssAtFirstThousand << " KiB, after " << cycles << " " << rss
            << " KiB; descriptors " << fdsAtFirstThousand << " and " << fds << "\n";
  // A leak of even 100 bytes a cycle would add about 880 KiB over 9,000 cycles.
  bool flat = rss - rssAtFirstThousand <= 512 && fds == fdsAtFirstThousand;
  bool complete = uploaded == cycles && lines == cycles;
  std::cout << (flat && complete ? "soak: flat\n" : "soak: FAILED\n");
  return flat && complete ? 0 : 1;
}
