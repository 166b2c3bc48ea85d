#include "telemetry/csv.h"

#include <utility>

#include "base/text.h"

namespace brackwen {

namespace {

const char* const bareQuote = "bare \" in non-quoted field";
const char* const badQuote = "extraneous or missing \" in quoted-field";

// The next line as a view of the input, without its line feed (feed tells
// whether it had one) and without a carriage return right before the line
// feed or at the end of the input. False at the end of the input. Lines are
// never copied: one line may be the whole output.
bool readLine(csvReader& reader, std::string_view& line, bool& feed) {
  line = {};
  feed = false;
  if (reader.Offset >= reader.Input.size()) return false;
  std::size_t lineFeed = reader.Input.find('\n', reader.Offset);
  feed = lineFeed != std::string_view::npos;
  std::size_t end = feed ? lineFeed : reader.Input.size();
  line = reader.Input.substr(reader.Offset, end - reader.Offset);
  reader.Offset = feed ? end + 1 : end;
  ++reader.Line;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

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
  reader.FieldCount = 0;
  // A field past KeepFields is counted, its text dropped.
  auto keep = [&](auto&& text) {
    if (reader.FieldCount++ < reader.KeepFields) fields.emplace_back(std::forward<decltype(text)>(text));
  };
  std::string_view line;
  bool feed = false;
  do {
    if (!readLine(reader, line, feed)) return false;
  } while (line.empty());

  const long recordLine = reader.Line;
  long fieldLine = reader.Line;  // line of the current position; stays put at the end of the input
  std::size_t at = 0;            // position in line
  std::size_t column = 1;        // 1-based byte column of at
  auto rest = [&] { return line.substr(at); };

  for (;;) {
    std::size_t space = leadingSpace(rest());
    at += space;
    column += space;

    if (rest().empty() || rest().front() != '"') {
      std::string_view text = rest();
      std::size_t comma = text.find(',');
      std::string_view field = text.substr(0, comma);
      if (std::size_t quote = field.find('"'); quote != std::string_view::npos) {
        return fail(parseError(recordLine, reader.Line, column + quote, bareQuote));
      }
      keep(field);
      if (comma == std::string_view::npos) return true;
      at += comma + 1;
      column += comma + 1;
      continue;
    }

    // Quoted field: runs to the closing quote, across line ends if need be.
    ++at;
    ++column;
    std::string field;
    const bool kept = reader.FieldCount < reader.KeepFields;
    if (kept) {
      // Room up to the next quote in one allocation: a field of millions of
      // line breaks would otherwise grow one line at a time, to twice its size.
      std::size_t from = static_cast<std::size_t>(line.data() - reader.Input.data()) + at;
      std::size_t next = reader.Input.find('"', from);
      field.reserve((next == std::string_view::npos ? reader.Input.size() : next) - from);
    }
    for (;;) {
      std::string_view text = rest();
      std::size_t quote = text.find('"');
      if (quote != std::string_view::npos) {
        if (kept) field.append(text.substr(0, quote));
        at += quote + 1;
        column += quote + 1;
        text = rest();
        if (!text.empty() && text.front() == '"') {
          if (kept) field += '"';
          ++at;
          ++column;
        } else if (!text.empty() && text.front() == ',') {
          ++at;
          ++column;
          keep(std::move(field));
          break;
        } else if (text.empty()) {
          keep(std::move(field));
          return true;
        } else {
          return fail(parseError(recordLine, reader.Line, column - 1, badQuote));
        }
      } else if (!text.empty() || feed) {
        // The line break belongs to the field.
        if (kept) {
          field.append(text);
          if (feed) field += '\n';
        }
        column += text.size() + (feed ? 1 : 0);
        at = 0;
        if (readLine(reader, line, feed) && (!line.empty() || feed)) {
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
