#include "telemetry/gpu_output.h"

#include "base/text.h"
#include "telemetry/csv.h"
#include "telemetry/float_text.h"

namespace brackwen {

namespace {

constexpr std::int64_t maxMemoryMB = 2'000'000;
constexpr double optionalLimit = 100'000;

// A field of the tool's output in a message: quoted, and cut after 512 bytes
// (at a character boundary) with the count of the rest, so that one field of
// megabytes cannot make a message of megabytes.
constexpr std::size_t quotedFieldLimit = 512;

std::string quoteField(std::string_view text) {
  if (text.size() <= quotedFieldLimit) return quote(text);
  std::size_t cut = quotedFieldLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return quote(text.substr(0, cut)) + "... (" + std::to_string(text.size() - cut) + " more bytes)";
}

// What the tool prints for a figure a GPU cannot give: plain N/A, or, on
// every driver since about 2020, a bracketed reason ([N/A] with MIG mode on or
// on a display card beside mining cards, [Not Supported] on older drivers,
// [Unknown Error] for a failing sensor, [Insufficient Permissions] in a
// container without rights). Compared without regard to letter case.
constexpr std::string_view unavailableMarkers[] = {"N/A", "[N/A]", "[Not Supported]", "[Unknown Error]",
                                                   "[Insufficient Permissions]"};

bool unavailable(std::string_view text) {
  for (std::string_view marker : unavailableMarkers) {
    if (equalFold(text, marker)) return true;
  }
  return false;
}

// Both comparisons, so that not-a-number passes.
bool outside(double value, double low, double high) { return value < low || value > high; }

}  // namespace

result<std::int64_t> parseInt(std::string_view text) {
  auto invalid = [&] { return fail("invalid NVIDIA memory value " + quoteField(text)); };
  std::string_view digits = trimSpace(text);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return invalid();
  // Anything past the upper bound fails, so accumulation stops there, long
  // before a 64-bit overflow.
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return invalid();
    value = value * 10 + (c - '0');
    if (value > maxMemoryMB) return invalid();
  }
  if (negative && value != 0) return invalid();
  return value;
}

result<std::optional<double>> parseOptionalFloat(std::string_view text) {
  std::string_view trimmed = trimSpace(text);
  if (trimmed.empty() || unavailable(trimmed)) return std::optional<double>();
  std::optional<double> value = readFloat64(trimmed);
  if (!value || outside(*value, -optionalLimit, optionalLimit)) {
    return fail("invalid NVIDIA telemetry value " + quoteField(trimmed));
  }
  return value;
}

result<std::vector<gpuReading>> parseGPUOutput(std::string_view output) {
  std::vector<gpuReading> readings;
  // A record of more than seven fields is skipped, so its other fields are
  // never stored: a line of millions of commas costs no memory for them.
  constexpr std::size_t columns = 7;
  csvReader reader{output};
  reader.KeepFields = columns;
  std::vector<std::string> fields;
  for (;;) {
    result<bool> more = readCSVRecord(reader, fields);
    if (!more) return fail(wrapError("NVIDIA telemetry output could not be read", more.error()));
    if (!*more) break;
    if (reader.FieldCount != columns || trimSpace(fields[0]).empty()) continue;

    std::string name(trimSpace(fields[1]));
    auto total = parseInt(fields[2]);
    if (!total) return fail(total.error());
    auto used = parseInt(fields[3]);
    if (!used) return fail(used.error());
    if (*used > *total) return fail("NVIDIA reported VRAM usage above total for " + quoteField(name));

    auto utilization = parseOptionalFloat(fields[4]);
    if (!utilization) return fail(utilization.error());
    auto temperature = parseOptionalFloat(fields[5]);
    if (!temperature) return fail(temperature.error());
    auto power = parseOptionalFloat(fields[6]);
    if (!power) return fail(power.error());
    if (*utilization && outside(**utilization, 0, 100)) return fail("invalid GPU utilization for " + quoteField(name));

    readings.push_back(gpuReading{std::string(trimSpace(fields[0])), std::move(name), *total, *used, *utilization,
                                  *temperature, *power});
  }
  if (readings.empty()) return fail("NVIDIA reported no GPUs");
  return readings;
}

}  // namespace brackwen
