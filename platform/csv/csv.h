// CSV text as RFC 4180 writes it: fields separated by commas, records by line
// ends; a field in double quotes may hold commas, line ends and doubled
// quotes. An empty field outside quotes stands for NULL, "" for an empty text,
// so a NULL and a blank value survive a round trip apart.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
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

// A record may hold this many bytes, its line ends included: a range takes
// well under 200, so more is no range file (or a file with a line end lost),
// and the reading ends there instead of holding whatever comes.
inline constexpr std::size_t max_record_bytes = std::size_t{64} * 1024;

// Reads CSV text in pieces as they come, holding no more than the record at
// hand. Lines end at LF, CRLF or a lone CR. Blank lines are skipped; blanks
// around a field are part of it.
class Reader {
public:
    // The record is valid during the call; on_record may take its fields.
    using OnRecord = std::function<void(Record&)>;
    explicit Reader(OnRecord on_record);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Each record that ends in these bytes goes to on_record. False once a
    // syntax error or a record too long has ended the reading.
    bool read(std::string_view bytes);
    // The end of the input: a last record without its line end, or a quoted
    // field left open.
    void finish();
    const std::optional<Error>& error() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Reads the whole text as a Reader would; no I/O, so any bytes may be given.
Parsed parse(std::string_view text);

// One record and its line end (CRLF); a field is quoted when it has to be.
void append_record(std::string& out, const std::vector<Field>& fields);
// One field of a record written field by field (the caller writes the
// commas and the line end, and nothing for NULL), quoted when it has to be.
void append_field(std::string& out, std::string_view text);

}  // namespace csv
