#include "telemetry/csv.h"

#include "base/text.h"

namespace brackwen {

namespace {

const char* const bareQuote = "bare \" in non-quoted field";
const char* const badQuote = "extraneous or missing \" in quoted-field";

// The next line, line feed included; CR LF becomes LF, and a carriage return
// that ends the input is dropped. False at the end of the input.
bool readLine(csvReader& reader, std::string& line) {
  line.clear();
  if (reader.Offset >= reader.Input.size()) return false;
  std::size_t feed = reader.Input.find('\n', reader.Offset);
  std::size_t end = feed == std::string_view::npos ? reader.Input.size() : feed + 1;
  line.assign(reader.Input.substr(reader.Offset, end - reader.Offset));
  reader.Offset = end;
  ++reader.Line;
  if (feed == std::string_view::npos && line.back() == '\r') line.pop_back();
  std::size_t n = line.size();
  if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') line.erase(n - 2, 1);
  return true;
}

std::size_t feedLength(std::string_view text) { return !text.empty() && text.back() == '\n' ? 1 : 0; }

// Bytes of leading Unicode white space.
std::size_t leadingSpace(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length;
    if (!isSpace(decodeRune(text, pos, length))) return pos;
    pos += length;
  }
  return pos;
}

error parseError(long recordLine, long line, std::size_t column, const char* what) {
  std::string text;
  if (recordLine != line) text = "record on line " + std::to_string(recordLine) + "; ";
  text += "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
  return makeError(std::move(text));
}

}  // namespace

result<bool> readCSVRecord(csvReader& reader, std::vector<std::string>& fields) {
  fields.clear();
  std::string line;
  do {
    if (!readLine(reader, line)) return false;
  } while (line.size() == feedLength(line));

  const long recordLine = reader.Line;
  long fieldLine = reader.Line;  // line of the current position; stays put at the end of the input
  std::size_t at = 0;             // position in line
  std::size_t column = 1;         // 1-based byte column of at
  auto rest = [&] { return std::string_view(line).substr(at); };

  for (;;) {
    std::size_t space = leadingSpace(rest());
    if (space == rest().size()) column -= feedLength(rest());
    at += space;
    column += space;

    if (rest().empty() || rest().front() != '"') {
      std::string_view text = rest();
      std::size_t comma = text.find(',');
      std::string_view field = comma == std::string_view::npos ? text.substr(0, text.size() - feedLength(text))
                                                               : text.substr(0, comma);
      if (std::size_t quote = field.find('"'); quote != std::string_view::npos) {
        return fail(parseError(recordLine, reader.Line, column + quote, bareQuote));
      }
      fields.emplace_back(field);
      if (comma == std::string_view::npos) return true;
      at += comma + 1;
      column += comma + 1;
      continue;
    }

    // Quoted field: runs to the closing quote, across line ends if need be.
    ++at;
    ++column;
    std::string field;
    for (;;) {
      std::string_view text = rest();
      std::size_t quote = text.find('"');
      if (quote != std::string_view::npos) {
        field.append(text.substr(0, quote));
        at += quote + 1;
        column += quote + 1;
        text = rest();
        if (!text.empty() && text.front() == '"') {
          field += '"';
          ++at;
          ++column;
        } else if (!text.empty() && text.front() == ',') {
          ++at;
          ++column;
          fields.push_back(std::move(field));
          break;
        } else if (feedLength(text) == text.size()) {
          fields.push_back(std::move(field));
          return true;
        } else {
          return fail(parseError(recordLine, reader.Line, column - 1, badQuote));
        }
      } else if (!text.empty()) {
        field.append(text);
        column += text.size();
        at = 0;
        if (readLine(reader, line) && !line.empty()) {
          ++fieldLine;
          column = 1;
        }
      } else {
        return fail(parseError(recordLine, fieldLine, column, badQuote));
      }
    }
  }
}

}  // namespace brackwen
