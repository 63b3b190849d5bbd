#include "csv/csv.h"

#include <csv.h>

namespace csv {

namespace {

struct Reader {
    Parsed parsed;
    std::vector<Field> fields;
    std::size_t line = 1;        // of the byte being read
    std::size_t start_line = 0;  // of the record being read; 0 between records
};

void on_field(void* s, std::size_t len, void* data) {
    auto* r = static_cast<Reader*>(data);
    if (s == nullptr)
        r->fields.emplace_back(std::nullopt);
    else
        r->fields.emplace_back(std::string(static_cast<const char*>(s), len));
}

void on_record_end(int /*terminator*/, void* data) {
    auto* r = static_cast<Reader*>(data);
    r->parsed.records.push_back(Record{r->start_line, std::move(r->fields)});
    r->fields.clear();
    r->start_line = 0;
}

// Blanks around a field belong to it (a code may begin with one).
int no_space(unsigned char /*c*/) { return 0; }

class Parser {
public:
    Parser() {
        if (csv_init(&p_, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) throw std::bad_alloc();
        csv_set_space_func(&p_, no_space);
    }
    ~Parser() { csv_free(&p_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    csv_parser* get() { return &p_; }

private:
    csv_parser p_{};
};

bool needs_quotes(const std::string& s) {
    return s.empty() || s.front() == ' ' || s.back() == ' ' || s.find_first_of(",\"\r\n") != std::string::npos;
}

}  // namespace

Parsed parse(std::string_view text) {
    Parser parser;
    Reader r;
    // One byte at a time, so that each record knows the line it starts on
    // and an error the line it stands on.
    for (const char c : text) {
        if (r.start_line == 0 && c != '\n' && c != '\r') r.start_line = r.line;
        if (csv_parse(parser.get(), &c, 1, on_field, on_record_end, &r) != 1) {
            r.parsed.error = Error{r.line, "a double quote out of place (a quoted field ends at its closing quote)"};
            return std::move(r.parsed);
        }
        if (c == '\n') ++r.line;
    }
    if (csv_fini(parser.get(), on_field, on_record_end, &r) != 0)
        r.parsed.error = Error{r.start_line, "a quoted field is not closed"};
    return std::move(r.parsed);
}

void append_record(std::string& out, const std::vector<Field>& fields) {
    bool first = true;
    for (const Field& f : fields) {
        if (!first) out += ',';
        first = false;
        if (!f) continue;
        if (!needs_quotes(*f)) {
            out += *f;
            continue;
        }
        out += '"';
        for (const char c : *f) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += "\r\n";
}

}  // namespace csv
