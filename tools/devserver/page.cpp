#include "service.h"

namespace devserver {

namespace {

std::string escapeHTML(const std::string& text) {
  std::string out;
  for (char c : text) {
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

// A reading value as shown: text as it is, numbers in JSON form, null as a dash.
std::string shown(const nlohmann::json& value) {
  if (value.is_null()) return "-";
  if (value.is_string()) return escapeHTML(value.get<std::string>());
  return escapeHTML(value.dump());
}

std::string cell(const std::string& html) { return "<td>" + html + "</td>"; }

}  // namespace

std::string renderPage(const std::vector<device>& devices) {
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"5\">"
      "<title>Brackwen rigs</title><style>body{font-family:sans-serif}td,th{padding:2px 8px;text-align:left}"
      "</style></head><body>\n<h1>Brackwen rigs</h1>\n";
  if (devices.empty()) html += "<p>No rig is paired yet.</p>\n";
  for (const device& d : devices) {
    html += "<h2>" + escapeHTML(d.DisplayName) + " <small>" + escapeHTML(d.DeviceID) + "</small></h2>\n";
    html += "<p>Agent " + escapeHTML(d.AgentVersion) + ", " + std::to_string(d.Uploads) +
            " upload(s), interval " + std::to_string(d.IntervalSeconds) + " s, last observed " +
            escapeHTML(d.LastObservedAt.empty() ? "never" : d.LastObservedAt) + "</p>\n";
    if (d.LastGPUs.empty()) continue;
    html +=
        "<table><tr><th>UUID</th><th>Name</th><th>Memory used / total (MB)</th><th>Utilization %</th>"
        "<th>Temperature &deg;C</th><th>Power W</th></tr>\n";
    for (const nlohmann::json& g : d.LastGPUs) {
      html += "<tr>" + cell(shown(g["uuid"])) + cell(shown(g["name"])) +
              cell(shown(g["memoryUsedMb"]) + " / " + shown(g["memoryTotalMb"])) +
              cell(shown(g["utilizationPercent"])) + cell(shown(g["temperatureC"])) + cell(shown(g["powerWatts"])) +
              "</tr>\n";
    }
    html += "</table>\n";
  }
  html += "</body></html>\n";
  return html;
}

}  // namespace devserver
