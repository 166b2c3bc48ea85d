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
  // Fields of a record stored at most; later ones are read and counted only,
  // so that a record of millions of fields costs no memory for them.
  std::size_t KeepFields = static_cast<std::size_t>(-1);
  std::size_t FieldCount = 0;  // fields of the last record read, stored or not
};

// Reads the next record into fields (the first KeepFields of them) and returns
// true, or returns false at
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
