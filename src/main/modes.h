// The two run modes that the entry point hands over to. Each returns an error
// value instead of ending the process.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "base/error.h"
#include "service/monitor_config.h"

namespace brackwen {

// The background monitor loop; with once, one reading and one upload, then it
// returns. Otherwise it returns only after a failure before its loop starts.
status runBackground(bool once);

// One cycle of the loop: read the GPUs, upload the readings, log the outcome.
void runCycle(const monitorConfig& config);

// The step of readAndUpload that failed, with its error as it came.
enum class cycleStep { reading, uploading };
struct cycleFailure {
  cycleStep Step = cycleStep::reading;
  error Error;
};

// Reads the GPUs and uploads the readings at config.UploadIntervalSec: the
// number of GPUs sent, or the step that failed. Each caller decides what a
// failure means (the loop logs it, the first upload and setup's once end).
std::expected<std::size_t, cycleFailure> readAndUpload(const monitorConfig& config);

// The interactive setup, given the --server text as typed (see serverOption;
// empty when none was given) and the once option.
status runSetup(const std::string& server, bool once);

}  // namespace brackwen
