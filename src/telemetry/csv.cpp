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

// Where the reader stands within one record.
struct recordCursor {
  csvReader& Reader;
  std::vector<std::string>& Fields;
  std::string_view Line;
  bool Feed = false;
  long RecordLine = 0;
  long FieldLine = 0;      // line of the current position; stays put at the end of the input
  std::size_t At = 0;      // position in Line
  std::size_t Column = 1;  // 1-based byte column of At

  std::string_view rest() const { return Line.substr(At); }
  void advance(std::size_t bytes) {
    At += bytes;
    Column += bytes;
  }
  // A field past KeepFields is counted, its text dropped.
  template <class text>
  void keep(text&& field) {
    if (Reader.FieldCount++ < Reader.KeepFields) Fields.emplace_back(std::forward<text>(field));
  }
  error fault(long line, std::size_t column, const char* what) const {
    return parseError(RecordLine, line, column, what);
  }
};

// What follows a field: another field, or the end of the record.
enum class fieldEnd { comma, record };

// Skips empty lines to the record's first line; false at the end of the input.
bool startRecord(recordCursor& c) {
  do {
    if (!readLine(c.Reader, c.Line, c.Feed)) return false;
  } while (c.Line.empty());
  c.RecordLine = c.FieldLine = c.Reader.Line;
  return true;
}

// A field without quotes: runs to the next comma or the end of the line.
result<fieldEnd> readBareField(recordCursor& c) {
  std::string_view text = c.rest();
  std::size_t comma = text.find(',');
  std::string_view field = text.substr(0, comma);
  if (std::size_t quote = field.find('"'); quote != std::string_view::npos) {
    return fail(c.fault(c.Reader.Line, c.Column + quote, bareQuote));
  }
  c.keep(field);
  if (comma == std::string_view::npos) return fieldEnd::record;
  c.advance(comma + 1);
  return fieldEnd::comma;
}

// Room up to the next quote in one allocation: a field of millions of line
// breaks would otherwise grow one line at a time, to twice its size.
void reserveToNextQuote(const recordCursor& c, std::string& field) {
  std::size_t from = static_cast<std::size_t>(c.Line.data() - c.Reader.Input.data()) + c.At;
  std::size_t next = c.Reader.Input.find('"', from);
  field.reserve((next == std::string_view::npos ? c.Reader.Input.size() : next) - from);
}

// The rest of the line and its line break belong to the quoted field (when
// kept); the field goes on at the start of the next line.
void continueOnNextLine(recordCursor& c, std::string* field) {
  std::string_view text = c.rest();
  if (field != nullptr) {
    field->append(text);
    if (c.Feed) *field += '\n';
  }
  c.Column += text.size() + (c.Feed ? 1 : 0);
  c.At = 0;
  if (readLine(c.Reader, c.Line, c.Feed) && (!c.Line.empty() || c.Feed)) {
    ++c.FieldLine;
    c.Column = 1;
  }
}

// A quoted field, from its opening quote to the closing one, across line
// ends if need be; "" inside stands for one quote.
result<fieldEnd> readQuotedField(recordCursor& c) {
  c.advance(1);
  std::string field;
  const bool kept = c.Reader.FieldCount < c.Reader.KeepFields;
  if (kept) reserveToNextQuote(c, field);
  for (;;) {
    std::string_view text = c.rest();
    std::size_t quote = text.find('"');
    if (quote == std::string_view::npos) {
      if (text.empty() && !c.Feed) return fail(c.fault(c.FieldLine, c.Column, badQuote));
      continueOnNextLine(c, kept ? &field : nullptr);
      continue;
    }
    if (kept) field.append(text.substr(0, quote));
    c.advance(quote + 1);
    text = c.rest();
    if (text.starts_with('"')) {
      if (kept) field += '"';
      c.advance(1);
    } else if (text.starts_with(',')) {
      c.advance(1);
      c.keep(std::move(field));
      return fieldEnd::comma;
    } else if (text.empty()) {
      c.keep(std::move(field));
      return fieldEnd::record;
    } else {
      return fail(c.fault(c.Reader.Line, c.Column - 1, badQuote));
    }
  }
}

}  // namespace

result<bool> readCSVRecord(csvReader& reader, std::vector<std::string>& fields) {
  fields.clear();
  reader.FieldCount = 0;
  recordCursor c{.Reader = reader, .Fields = fields, .Line = {}};
  if (!startRecord(c)) return false;
  for (;;) {
    c.advance(leadingSpace(c.rest()));
    auto end = c.rest().starts_with('"') ? readQuotedField(c) : readBareField(c);
    if (!end) return fail(end.error());
    if (*end == fieldEnd::record) return true;
  }
}

}  // namespace brackwen
