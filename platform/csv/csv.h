// CSV text as RFC 4180 writes it: fields separated by commas, records by line
// ends; a field in double quotes may hold commas, line ends and doubled
// quotes. An empty field outside quotes stands for NULL, "" for an empty text,
// so a NULL and a blank value survive a round trip apart.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace csv {

using Field = std::optional<std::string>;

struct Record {
    std::size_t line = 0;  // the line the record starts on, from 1
    std::vector<Field> fields;
};

struct Error {
    std::size_t line = 0;
    std::string what;
};

struct Parsed {
    std::vector<Record> records;
    // A syntax error ends the reading: records after it cannot be told apart.
    std::optional<Error> error;
};

// Reads the whole text; no I/O, so any bytes may be given. Blank lines are
// skipped; blanks around a field are part of it.
Parsed parse(std::string_view text);

// One record and its line end (CRLF); a field is quoted when it has to be.
void append_record(std::string& out, const std::vector<Field>& fields);

}  // namespace csv
