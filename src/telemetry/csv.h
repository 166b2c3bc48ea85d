// A strict CSV reader: comma separator, RFC 4180 quoting, no comments, any
// number of fields per record, leading white space of every field skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brackwen {

// Reading position in a CSV text. The text must outlive the reader.
struct csvReader {
  std::string_view Input;
  std::size_t Offset = 0;  // bytes consumed
  long Line = 0;           // lines consumed
};

// Reads the next record into fields and returns true, or returns false at
// the end of the input. A record ends at a line feed (CR LF counts as LF);
// empty lines are skipped; a last line without a line feed is a record.
// Leading Unicode white space of a field is skipped, trailing kept. A double
// quote in an unquoted field, or a quoted field that is not closed or not
// followed directly by a comma or the end of its line, is an error naming
// the line and the byte column ("parse error on line 2, column 5: bare \" in
// non-quoted field"); it is prefixed with "record on line N; " when the record
// began on an earlier line.
result<bool> readCSVRecord(csvReader& reader, std::vector<std::string>& fields);

}  // namespace brackwen
