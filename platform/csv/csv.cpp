#include "csv/csv.h"

#include <array>
#include <utility>

namespace csv {

namespace {

bool needs_quotes(std::string_view s) {
    if (s.empty() || s.front() == ' ' || s.back() == ' ') return true;
    for (const char c : s)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    return false;
}

// The bytes that end a run of a field's text, outside quotes and inside.
constexpr std::array<bool, 256> bytes_where(std::string_view special) {
    std::array<bool, 256> table{};
    for (const char c : special) table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr std::array<bool, 256> ends_unquoted = bytes_where(",\"\r\n");
constexpr std::array<bool, 256> ends_quoted = bytes_where("\"\r\n");

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

}  // namespace

// RFC 4180, strictly: a double quote inside a field that does not begin
// with one, or anything but a comma or a line end after a quoted field's
// closing quote, is an error. An empty field outside quotes is NULL.
struct Reader::State {
    enum class At {
        record_start,     // between records: a line end here is a blank line
        field_start,      // after a comma
        unquoted,         // in a field that began with something else
        quoted,           // in a field that began with a double quote
        quote_in_quoted,  // a double quote in a quoted field: its end, or the first of two
    };

    explicit State(OnRecord f) : on_record(std::move(f)) {}

    // The field being read: the next of record.fields, whose storage is kept from
    // record to record, so that a record of short texts costs no allocation.
    std::string& begin_field() {
        if (used == record.fields.size()) record.fields.emplace_back();
        Field& f = record.fields[used];
        if (f)
            f->clear();
        else
            f.emplace();
        return *f;
    }
    void end_field(bool null) {
        if (null) record.fields[used].reset();
        ++used;
    }
    void end_record() {
        record.fields.resize(used);
        record.line = std::exchange(start_line, 0);
        used = 0;
        record_bytes = 0;
        at = At::record_start;
        on_record(record);
    }

    // One byte that may change the state (a comma, a double quote, a line
    // end; read() takes any other byte that begins or continues a field's
    // text); false on a syntax error.
    bool step(char c) {
        switch (at) {
            case At::record_start:
            case At::field_start:
                if (is_line_end(c)) {
                    if (at == At::field_start) {
                        begin_field();
                        end_field(true);
                        end_record();
                    }
                } else if (c == ',') {
                    begin_field();
                    end_field(true);
                    at = At::field_start;
                } else if (c == '"') {
                    begin_field();
                    at = At::quoted;
                }
                return true;
            case At::unquoted:
                if (c == '"') return false;
                if (c == ',' || is_line_end(c)) {
                    end_field(false);
                    at = At::field_start;
                    if (c != ',') end_record();
                } else {
                    *record.fields[used] += c;
                }
                return true;
            case At::quoted:
                if (c == '"')
                    at = At::quote_in_quoted;
                else
                    *record.fields[used] += c;
                return true;
            case At::quote_in_quoted:
                if (c == '"') {
                    *record.fields[used] += c;
                    at = At::quoted;
                } else if (c == ',' || is_line_end(c)) {
                    end_field(false);
                    at = At::field_start;
                    if (c != ',') end_record();
                } else {
                    return false;
                }
                return true;
        }
        return true;
    }

    OnRecord on_record;
    At at = At::record_start;
    Record record;                 // the record being read; its fields' storage is kept
    std::size_t used = 0;          // fields of the record being read
    std::size_t line = 1;          // of the byte being read
    std::size_t start_line = 0;    // of the record being read; 0 between records
    std::size_t record_bytes = 0;  // of the record being read
    bool after_cr = false;         // an LF right after a CR ends no second line
    std::optional<Error> error;
};

Reader::Reader(OnRecord on_record) : s_(std::make_unique<State>(std::move(on_record))) {}
Reader::~Reader() = default;

bool Reader::read(std::string_view bytes) {
    State& s = *s_;
    if (s.error) return false;
    const auto too_long = [&] {
        s.error = Error{s.start_line, "a record longer than " + std::to_string(max_record_bytes / 1024) + " KiB"};
        return false;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        // A field that does not begin with a quote begins with its text.
        if ((s.at == State::At::record_start || s.at == State::At::field_start) &&
            !ends_unquoted[static_cast<unsigned char>(bytes[i])]) {
            if (s.start_line == 0) s.start_line = s.line;
            s.begin_field();
            s.at = State::At::unquoted;
        }
        // Inside a field, the text up to the next byte that matters goes in at once.
        if (s.at == State::At::unquoted || s.at == State::At::quoted) {
            const std::array<bool, 256>& ends = s.at == State::At::quoted ? ends_quoted : ends_unquoted;
            std::size_t end = i;
            while (end < bytes.size() && !ends[static_cast<unsigned char>(bytes[end])]) ++end;
            if (end > i) {
                const std::size_t room = max_record_bytes - s.record_bytes;
                const std::size_t n = std::min(end - i, room);
                s.record.fields[s.used]->append(bytes.data() + i, n);
                s.record_bytes += n;
                if (n < end - i) return too_long();
                s.after_cr = false;
                i = end;
                continue;
            }
        }
        // One byte at a time, so that each record knows the line it starts
        // on and an error the line it stands on.
        const char c = bytes[i++];
        if (s.start_line == 0 && !is_line_end(c)) s.start_line = s.line;
        if (s.start_line != 0 && ++s.record_bytes > max_record_bytes) return too_long();
        if (!s.step(c)) {
            s.error = Error{s.line, "a double quote out of place (a quoted field ends at its closing quote)"};
            return false;
        }
        if (c == '\r' || (c == '\n' && !s.after_cr)) ++s.line;
        s.after_cr = c == '\r';
    }
    return true;
}

void Reader::finish() {
    State& s = *s_;
    if (s.error) return;
    switch (s.at) {
        case State::At::record_start:
            return;
        case State::At::quoted:
            s.error = Error{s.start_line, "a quoted field is not closed"};
            return;
        case State::At::field_start:
            s.begin_field();
            s.end_field(true);
            break;
        case State::At::unquoted:
        case State::At::quote_in_quoted:
            s.end_field(false);
            break;
    }
    s.end_record();
}

const std::optional<Error>& Reader::error() const { return s_->error; }

Parsed parse(std::string_view text) {
    Parsed parsed;
    Reader reader([&](Record& r) { parsed.records.push_back(std::move(r)); });
    if (reader.read(text)) reader.finish();
    parsed.error = reader.error();
    return parsed;
}

void append_field(std::string& out, std::string_view text) {
    if (!needs_quotes(text)) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_record(std::string& out, const std::vector<Field>& fields) {
    bool first = true;
    for (const Field& f : fields) {
        if (!first) out += ',';
        first = false;
        if (f) append_field(out, *f);
    }
    out += "\r\n";
}

}  // namespace csv
