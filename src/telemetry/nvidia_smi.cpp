/*
 * Finds nvidia-smi, runs its GPU query as CSV under a time bound, and turns each way the run can
 * end into an error message. Only a clean exit passes its output on to parseGPUOutput.
 * nvidiaSMIPath tries the search path first and then the platform's fixed paths, and readGPUs is
 * readGPUsWithin with nvidiaSMIBound.
 */
#include "telemetry/nvidia_smi.h"

#include "base/text.h"
#include "platform/files.h"
#include "platform/nvidia_paths.h"
#include "platform/process.h"
#include "telemetry/gpu_output.h"

namespace brackwen {

namespace {

// "60 seconds", "1 second", "250 milliseconds".
std::string durationText(std::chrono::milliseconds span) {
  auto count = span.count();
  // Only whole seconds are shown in seconds: 1000 ms gives "1 second" and 60,000 ms "60 seconds",
  // while 300 ms stays "300 milliseconds".
  if (count % 1000 != 0) return std::to_string(count) + " milliseconds";
  count /= 1000;
  return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

// Rounds down to whole MiB.
std::string megabytes(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

}  // namespace

std::string nvidiaSMIPath() {
  if (std::string found = findProgram("nvidia-smi"); !found.empty()) return found;
  for (const std::string& path : nvidiaSMIFallbackPaths()) {
    if (statPath(path)) return path;
  }
  return {};
}

result<std::vector<gpuReading>> readGPUs() { return readGPUsWithin(nvidiaSMIBound); }

result<std::vector<gpuReading>> readGPUsWithin(std::chrono::milliseconds bound) {
  std::string path = nvidiaSMIPath();
  if (path.empty()) return fail("nvidia-smi was not found; install the NVIDIA driver before pairing this rig");

  const std::string failed = "NVIDIA telemetry query failed: ";
  result<processRun> run =
      runAndCollect(path,
                    {"--query-gpu=uuid,name,memory.total,memory.used,utilization.gpu,temperature.gpu,power.draw",
                     "--format=csv,noheader,nounits"},
                    bound);
  // A start failure has no output, so its message ends after the colon.
  if (!run) return fail(failed);
  // The timeout and the cap are checked before the exit status, so a stopped run is reported by
  // what stopped it rather than by its partial output.
  if (run->TimedOut) return fail(failed + "nvidia-smi did not finish within " + durationText(bound));
  if (run->OutputCapped) return fail(failed + "nvidia-smi printed more than " + megabytes(defaultOutputCap));
  // Output holds both streams in the order printed; outsideText keeps the message on one line by
  // escaping its line breaks.
  if (!exitedCleanly(*run)) return fail(failed + outsideText(trimSpace(run->Output)));
  return parseGPUOutput(run->Output);
}

}  // namespace brackwen
