/*
 * Builds the status page as one HTML string: a section per rig with its alive line and agent
 * details, then per GPU four small SVG line charts of utilization, temperature, power and memory
 * used. renderPage walks the devices in the order given; each GPU section gets the device's upload
 * count as its latest upload, so all charts of a rig share one right edge and a GPU missing from
 * recent uploads ends short of it. Text from rigs passes through escapeHTML; each chart also
 * carries its raw figures in data-values and data-scale.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "service.h"

namespace devserver {

namespace {

std::string escapeHTML(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The five characters that can end text or a quoted attribute are replaced, so names can go
    // inside either.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A figure as uploaded: whole numbers without a fraction, others as short as
// they read back the same.
std::string number(double value) {
  char buf[40];
  // %.15g drops a zero fraction and trailing zeros: 42.0 prints 42, 0.1 prints 0.1.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

// A drawing coordinate, to a tenth.
std::string coordinate(double value) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

struct metric {
  const char* Key;  // the reading's JSON member
  const char* Label;
  const char* Unit;
  // The gpuSample member charted; memory total has no chart of its own but sets the memory scale
  // and caption.
  std::optional<double> gpuSample::*Field;
};

const metric metrics[] = {
    {"utilizationPercent", "Utilization", "%", &gpuSample::UtilizationPercent},
    {"temperatureC", "Temperature", "\u00b0C", &gpuSample::TemperatureC},
    {"powerWatts", "Power", "W", &gpuSample::PowerWatts},
    {"memoryUsedMb", "Memory used", "MB", &gpuSample::MemoryUsedMb},
};

// The top of a chart's scale: fixed where the figure has a natural top
// (utilization, the memory total), else rounded up from the largest value.
double scaleTop(const metric& m, const gpuHistory& h) {
  double largest = 0;
  for (const gpuSample& s : h.Samples) {
    if (auto v = s.*m.Field) largest = std::max(largest, *v);
  }
  std::string key = m.Key;
  // Utilization peaking at 120 scales to 120, else 100; temperature 83 rounds to 90 and is raised
  // to 100, 123 gives 130; power 173 gives 200, and no readings give 50.
  if (key == "utilizationPercent") return std::max(100.0, largest);
  if (key == "temperatureC") return std::max(100.0, std::ceil(largest / 10) * 10);
  if (key == "memoryUsedMb") {
    for (const gpuSample& s : h.Samples) {
      if (s.MemoryTotalMb) largest = std::max(largest, *s.MemoryTotalMb);
    }
    // At least 1, so the division in chart never uses a zero top.
    return std::max(1.0, largest);
  }
  return std::max(50.0, std::ceil(largest / 50) * 50);
}

constexpr double chartWidth = 240, chartHeight = 64, chartPad = 4;

// One small line chart of one figure over the device's last uploads: the
// newest upload at the right edge, one slot per upload, a gap where an upload
// lacked the figure or the GPU.
std::string chart(const metric& m, const gpuHistory& h, std::int64_t latestUpload) {
  double top = scaleTop(m, h);
  // With historyLength 60 and latest upload 100, first is 41 and step is (240 - 8) / 59, about
  // 3.93, so upload 100 lands at x = 4 + 59 × 3.93 = 236, inside the right padding.
  std::int64_t first = latestUpload - static_cast<std::int64_t>(historyLength) + 1;
  double step = (chartWidth - 2 * chartPad) / static_cast<double>(historyLength - 1);
  auto x = [&](std::int64_t upload) { return chartPad + static_cast<double>(upload - first) * step; };
  // Values above top are clamped to the frame: top maps to y 4, zero to y 60.
  auto y = [&](double v) {
    double share = std::clamp(v / top, 0.0, 1.0);
    return chartHeight - chartPad - share * (chartHeight - 2 * chartPad);
  };

  std::string values, lines, dots, run;
  std::int64_t previous = 0;
  std::size_t runLength = 0;
  std::string lastPoint;
  // Two or more points become a polyline, a lone point a small dot.
  auto endRun = [&] {
    if (runLength > 1) lines += "<polyline points=\"" + run + "\"/>";
    if (runLength == 1) dots += "<circle r=\"1.5\" " + lastPoint + "/>";
    run.clear();
    runLength = 0;
  };
  std::optional<double> latest;
  for (const gpuSample& s : h.Samples) {
    std::optional<double> v = s.*m.Field;
    if (!values.empty()) values += ",";
    values += v ? number(*v) : "null";
    // latest ends as the last sample's value, missing or not, so a gap in the newest sample shows
    // n/a.
    latest = v;
    // A missing value or a skipped upload number closes the run: uploads 5, 6 and 8 give a line
    // from 5 to 6 and a dot at 8. previous starts at 0, and closing the still empty run does
    // nothing.
    if (!v || s.Upload != previous + 1) endRun();
    previous = s.Upload;
    if (!v) continue;
    std::string px = coordinate(x(s.Upload)), py = coordinate(y(*v));
    run += (run.empty() ? "" : " ") + px + "," + py;
    lastPoint = "cx=\"" + px + "\" cy=\"" + py + "\"";
    ++runLength;
  }
  endRun();
  bool recent = !h.Samples.empty() && h.Samples.back().Upload == latestUpload;
  std::string latestText = latest ? number(*latest) + " " + m.Unit : "n/a";
  // Memory shows used over the last sample's total, such as 512 / 8192 MB.
  if (latest && std::string(m.Key) == "memoryUsedMb" && h.Samples.back().MemoryTotalMb) {
    latestText = number(*latest) + " / " + number(*h.Samples.back().MemoryTotalMb) + " " + m.Unit;
  }
  // The hollow marker goes on the last point only when the GPU's last sample is the device's
  // latest upload and has this figure.
  if (latest && recent && !lastPoint.empty()) dots += "<circle class=\"now\" r=\"2.5\" " + lastPoint + "/>";

  std::string scale = number(top) + " " + m.Unit;
  std::string out = "<figure class=\"chart\" data-metric=\"" + std::string(m.Key) + "\">";
  out += "<figcaption>" + std::string(m.Label) + " <span class=\"latest\">" + escapeHTML(latestText) +
         "</span></figcaption>";
  // The viewBox and size repeat chartWidth and chartHeight as literals.
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 240 64\" width=\"240\" height=\"64\" role=\"img\"";
  out += " aria-label=\"" + std::string(m.Label) + " over the last " + std::to_string(h.Samples.size()) +
         " upload(s), scale 0 to " + escapeHTML(scale) + "\"";
  out += " data-values=\"" + values + "\" data-scale=\"" + number(top) + "\">";
  out += "<rect class=\"frame\" x=\"0.5\" y=\"0.5\" width=\"239\" height=\"63\"/>";
  out += "<text class=\"scale\" x=\"5\" y=\"13\">" + escapeHTML(scale) + "</text>";
  out += lines + dots + "</svg></figure>";
  return out;
}

std::string gpuSection(const gpuHistory& h, std::int64_t latestUpload) {
  std::string out = "<section class=\"gpu\" data-uuid=\"" + escapeHTML(h.UUID) + "\"><h3>" + escapeHTML(h.Name) +
                    " <small>" + escapeHTML(h.UUID) + "</small></h3>\n<div class=\"charts\">";
  for (const metric& m : metrics) out += chart(m, h, latestUpload);
  return out + "</div></section>\n";
}

// A time of our clock as 2006-01-02 15:04:05 UTC.
std::string timeText(std::int64_t seconds) {
  std::string t = rfc3339(seconds);
  // Characters 0 to 9 and 11 to 18 of the rfc3339 text, the date and the time of day, joined by a
  // space.
  return t.substr(0, 10) + " " + t.substr(11, 8) + " UTC";
}

// The rig's observedAt to the second, in the same form, when it is an RFC
// 3339 UTC time (any fraction dropped); else as sent.
std::string observedText(const std::string& at) {
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i) {
      if (i >= at.size() || !std::isdigit(static_cast<unsigned char>(at[i]))) return false;
    }
    return true;
  };
  // Accepted: 20 characters ending in Z, or a dot and at least one digit before the Z; an offset
  // such as +02:00 or a lower-case z fails, and the text is shown as sent.
  bool form = at.size() >= 20 && digits(0, 4) && at[4] == '-' && digits(5, 2) && at[7] == '-' && digits(8, 2) &&
              at[10] == 'T' && digits(11, 2) && at[13] == ':' && digits(14, 2) && at[16] == ':' && digits(17, 2) &&
              at.back() == 'Z' && (at.size() == 20 || (at[19] == '.' && at.size() > 21 && digits(20, at.size() - 21)));
  return form ? at.substr(0, 10) + " " + at.substr(11, 8) + " UTC" : at;
}

// Whether the rig is alive: how long ago it last uploaded, and a stale mark
// after staleIntervals intervals without an upload.
std::string aliveLine(const device& d, std::int64_t now, std::int64_t pairingInterval) {
  bool stale = isStale(d, now, pairingInterval);
  std::string out = std::string("<p class=\"alive") + (stale ? " stale" : "") + "\">";
  // LastUploadAt 0 means no upload yet, the same test isStale uses.
  if (d.LastUploadAt == 0) {
    out += "no upload yet; paired " + std::to_string(now - d.PairedAt) + " s ago";
  } else {
    out += "last upload " + std::to_string(now - d.LastUploadAt) + " s ago at " + timeText(d.LastUploadAt) +
           ", observed on the rig at " + escapeHTML(observedText(d.LastObservedAt));
  }
  if (stale) {
    // The seconds shown are staleIntervals times the interval isStale compared against.
    out += " <span class=\"stale-mark\">stale: no upload for more than " + std::to_string(staleIntervals) +
           " intervals (" + std::to_string(staleIntervals * intervalOf(d, pairingInterval)) + " s)</span>";
  }
  return out + "</p>\n";
}

const char* style =
    "body{font-family:system-ui,sans-serif;margin:24px;color:#1d2330;background:#f6f7f9}"
    "h1{font-size:1.5em;margin:0 0 4px}h2{font-size:1.2em;margin:28px 0 2px}"
    "h3{font-size:1em;margin:14px 0 6px}small{color:#667;font-weight:normal}.meta{color:#556;margin:0}"
    ".charts{display:flex;flex-wrap:wrap;gap:12px}"
    "figure{margin:0;background:#fff;border:1px solid #dde1e8;border-radius:6px;padding:6px 8px}"
    "figcaption{font-size:.85em;color:#445;margin-bottom:2px}.latest{font-weight:600;color:#1d2330}"
    "svg{display:block}.frame{fill:#fbfcfd;stroke:#e3e6ec}"
    "polyline{fill:none;stroke:#2f6fde;stroke-width:1.6;stroke-linejoin:round}"
    "circle{fill:#2f6fde}circle.now{fill:#fff;stroke:#2f6fde;stroke-width:1.5}"
    ".scale{font-size:9px;fill:#99a}"
    "[data-metric=temperatureC] polyline{stroke:#d9572b}[data-metric=temperatureC] circle{fill:#d9572b}"
    "[data-metric=temperatureC] circle.now{fill:#fff;stroke:#d9572b}"
    "[data-metric=powerWatts] polyline{stroke:#8a4fd6}[data-metric=powerWatts] circle{fill:#8a4fd6}"
    "[data-metric=powerWatts] circle.now{fill:#fff;stroke:#8a4fd6}"
    "[data-metric=memoryUsedMb] polyline{stroke:#1f9a6a}[data-metric=memoryUsedMb] circle{fill:#1f9a6a}"
    "[data-metric=memoryUsedMb] circle.now{fill:#fff;stroke:#1f9a6a}"
    ".alive{margin:2px 0 0}.stale-mark{background:#b3261e;color:#fff;border-radius:4px;padding:1px 6px;"
    "font-weight:600;white-space:nowrap}.rig.stale h2{color:#b3261e}";

}  // namespace

std::string renderPage(const std::vector<device>& devices, std::int64_t refreshSeconds, std::int64_t now,
                       std::int64_t pairingInterval) {
  // The meta refresh reloads the page every refreshSeconds seconds without any script.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"refresh\" content=\"" +
      std::to_string(refreshSeconds) +
      "\">"
      "<title>Brackwen rigs</title><style>" +
      style +
      "</style></head><body>\n"
      "<h1>Brackwen rigs</h1>\n<p class=\"meta\">The last " +
      std::to_string(historyLength) + " uploads of each GPU; this page reloads every " +
      std::to_string(refreshSeconds) + " s.</p>\n";
  if (devices.empty()) html += "<p>No rig is paired yet.</p>\n";
  for (const device& d : devices) {
    // The stale class colours the rig's heading through the style sheet.
    bool stale = isStale(d, now, pairingInterval);
    html += std::string("<section class=\"rig") + (stale ? " stale" : "") + "\" data-device=\"" +
            escapeHTML(d.DeviceID) + "\"><h2>" + escapeHTML(d.DisplayName) + " <small>device " +
            escapeHTML(d.DeviceID) + "</small></h2>\n";
    html += aliveLine(d, now, pairingInterval);
    html += "<p class=\"meta\">Agent " + escapeHTML(d.AgentVersion) + ", " + std::to_string(d.Uploads) +
            " upload(s), interval " + std::to_string(d.IntervalSeconds) + " s</p>\n";
    // d.Uploads is the latest upload number, the right edge of every chart in this rig.
    for (const gpuHistory& h : d.History) html += gpuSection(h, d.Uploads);
    html += "</section>\n";
  }
  html += "</body></html>\n";
  return html;
}

}  // namespace devserver
