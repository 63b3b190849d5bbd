#include "db/sql_dialect.h"

#include <cctype>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace db {

namespace {

enum class Kind { word, number, literal, space, placeholder, punct };

struct Token {
    Kind kind;
    std::string text;
};

bool is_word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<Token> tokenize(std::string_view sql) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        const std::size_t start = i;
        Kind kind = Kind::punct;
        if (std::isspace(static_cast<unsigned char>(c))) {
            while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
            kind = Kind::space;
        } else if (is_word_start(c)) {
            while (i < sql.size() && is_word_char(sql[i])) ++i;
            kind = Kind::word;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
            kind = Kind::number;
        } else if (c == '\'' || c == '"') {
            // A quote doubled inside the literal stands for itself.
            ++i;
            while (i < sql.size()) {
                if (sql[i] == c) {
                    if (i + 1 < sql.size() && sql[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            kind = Kind::literal;
        } else if (c == '?') {
            ++i;
            kind = Kind::placeholder;
        } else {
            ++i;
        }
        out.push_back({kind, std::string(sql.substr(start, i - start))});
    }
    return out;
}

bool is_keyword(const Token& t, std::string_view kw) {
    if (t.kind != Kind::word || t.text.size() != kw.size()) return false;
    for (std::size_t i = 0; i < kw.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(t.text[i])) != kw[i]) return false;
    return true;
}

// Index of the next token that is not blank, from i on.
std::size_t next_solid(const std::vector<Token>& t, std::size_t i) {
    while (i < t.size() && t[i].kind == Kind::space) ++i;
    return i;
}

bool is_punct(const std::vector<Token>& t, std::size_t i, char c) {
    return i < t.size() && t[i].kind == Kind::punct && t[i].text.size() == 1 && t[i].text[0] == c;
}

// A substring bound; one beyond long is as bad as zero.
long bound_value(const Token& t, std::string_view sql) {
    long v = 0;
    const auto [ptr, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
    if (ec != std::errc() || ptr != t.text.data() + t.text.size())
        throw std::invalid_argument("bad substring bounds in: " + std::string(sql));
    return v;
}

// Recognises name [ a , b ] or name [ a ] starting at the '[' at i; on success
// sets the bounds and the index just past ']'.
bool substring_at(const std::vector<Token>& t, std::size_t i, std::string_view sql, long& first, long& last,
                  std::size_t& end) {
    if (!is_punct(t, i, '[')) return false;
    std::size_t j = next_solid(t, i + 1);
    if (j >= t.size() || t[j].kind != Kind::number) return false;
    first = bound_value(t[j], sql);
    last = first;
    j = next_solid(t, j + 1);
    if (is_punct(t, j, ',')) {
        j = next_solid(t, j + 1);
        if (j >= t.size() || t[j].kind != Kind::number) return false;
        last = bound_value(t[j], sql);
        j = next_solid(t, j + 1);
    }
    if (!is_punct(t, j, ']')) return false;
    end = j + 1;
    return true;
}

// PostgreSQL's LOWER folds A to Z alone under the "C" collation, which every
// database has (TRANSLATE would do the same at a fourth of the speed).
constexpr const char* ascii_collation = ") COLLATE \"C\"";

// MariaDB's LOWER folds every letter its character set knows, whatever the
// collation: A to Z alone go by a REPLACE each, around the argument's text.
std::string mysql_ascii_lower_open() {
    std::string s;
    for (char c = 'A'; c <= 'Z'; ++c) s += "REPLACE(";
    return s + "(";
}
std::string mysql_ascii_lower_close() {
    std::string s = ")";
    for (char c = 'A'; c <= 'Z'; ++c) {
        if (c != 'A') s += ")";
        s += ", '" + std::string(1, c) + "', '" + std::string(1, static_cast<char>(c - 'A' + 'a')) + "'";
    }
    return s;  // the argument's own ')' closes the last REPLACE
}

bool ends_order_item(const Token& t) {
    return is_keyword(t, "LIMIT") || is_keyword(t, "OFFSET") || is_keyword(t, "FOR") || is_keyword(t, "FETCH");
}

}  // namespace

Translated translate(std::string_view sql, Dialect dialect, Placeholders style) {
    const std::vector<Token> t = tokenize(sql);
    Translated out;
    std::string& s = out.sql;
    s.reserve(sql.size() + 32);

    bool in_order_by = false;
    int depth = 0;
    int parens = 0;                 // open parentheses, anywhere
    std::vector<int> ascii_lowers;  // the parens of each ASCII_LOWER( still open, on PostgreSQL
    std::string order_direction;    // last ASC/DESC seen in the current ORDER BY item
    const auto close_order_item = [&] {
        if (dialect == Dialect::postgresql) s += order_direction == "DESC" ? " NULLS LAST" : " NULLS FIRST";
        order_direction.clear();
    };

    for (std::size_t i = 0; i < t.size(); ++i) {
        const Token& tok = t[i];
        if (in_order_by && depth == 0 && (ends_order_item(tok) || is_punct(t, i, ',') || is_punct(t, i, ';'))) {
            // Keep the blank before a keyword after the item's suffix.
            while (!s.empty() && s.back() == ' ') s.pop_back();
            close_order_item();
            if (!is_punct(t, i, ',')) {
                in_order_by = false;
                s += ' ';
            }
        }
        if (tok.kind == Kind::placeholder) {
            ++out.placeholders;
            if (style == Placeholders::marks)
                s += '?';
            else
                s += (style == Placeholders::named ? ":p" : "$") + std::to_string(out.placeholders);
            continue;
        }
        if (tok.kind == Kind::word) {
            long first = 0;
            long last = 0;
            std::size_t end = 0;
            if (const std::size_t j = next_solid(t, i + 1); substring_at(t, j, sql, first, last, end)) {
                if (first < 1 || last < first)
                    throw std::invalid_argument("bad substring bounds in: " + std::string(sql));
                s += "RTRIM(SUBSTR(" + tok.text + ", " + std::to_string(first) + ", " +
                     std::to_string(last - first + 1) + "))";
                i = end - 1;
                continue;
            }
            if (is_keyword(tok, "ORDER")) {
                const std::size_t j = next_solid(t, i + 1);
                if (j < t.size() && is_keyword(t[j], "BY")) {
                    s += tok.text + " " + t[j].text;
                    i = j;
                    in_order_by = true;
                    depth = 0;
                    continue;
                }
            }
            if (in_order_by && (is_keyword(tok, "ASC") || is_keyword(tok, "DESC")))
                order_direction = is_keyword(tok, "ASC") ? "ASC" : "DESC";
            if (is_keyword(tok, "ASCII_LOWER")) {
                const std::size_t j = next_solid(t, i + 1);
                if (is_punct(t, j, '(')) {
                    s += dialect == Dialect::postgresql ? "LOWER(("
                         : dialect == Dialect::mysql    ? mysql_ascii_lower_open()
                                                        : "LOWER(";
                    ++depth;
                    ++parens;
                    if (dialect == Dialect::postgresql || dialect == Dialect::mysql) ascii_lowers.push_back(parens);
                    i = j;
                    continue;
                }
            }
            if (dialect == Dialect::sqlite && is_keyword(tok, "CURRENT_TIMESTAMP")) {
                s += "STRFTIME('%Y-%m-%d %H:%M:%f', 'now')";
                continue;
            }
            if (dialect == Dialect::mysql && is_keyword(tok, "CURRENT_TIMESTAMP")) {
                s += "CURRENT_TIMESTAMP(6)";
                continue;
            }
            if (dialect == Dialect::sqlite && is_keyword(tok, "FOR")) {
                const std::size_t j = next_solid(t, i + 1);
                if (j < t.size() && is_keyword(t[j], "UPDATE")) {
                    while (!s.empty() && s.back() == ' ') s.pop_back();
                    i = j;
                    continue;
                }
            }
        }
        if (is_punct(t, i, '(')) {
            ++depth;
            ++parens;
        }
        if (is_punct(t, i, ')')) {
            --depth;
            if (!ascii_lowers.empty() && ascii_lowers.back() == parens) {
                while (!s.empty() && s.back() == ' ') s.pop_back();
                s += dialect == Dialect::mysql ? mysql_ascii_lower_close() : ascii_collation;
                ascii_lowers.pop_back();
            }
            --parens;
        }
        s += tok.kind == Kind::space ? std::string(" ") : tok.text;
    }
    if (in_order_by) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        close_order_item();
    }
    return out;
}

std::optional<InsertShape> batchable_insert(std::string_view sql) {
    std::vector<Token> t = tokenize(sql);
    std::erase_if(t, [](const Token& x) { return x.kind == Kind::space; });
    if (t.size() < 7 || !is_keyword(t[0], "INSERT") || !is_keyword(t[1], "INTO") || t[2].kind != Kind::word ||
        !is_keyword(t[3], "VALUES") || !is_punct(t, 4, '(') || !is_punct(t, t.size() - 1, ')'))
        return std::nullopt;
    InsertShape shape{t[2].text, 0};
    // ? , ? , ... , ? between the parentheses
    for (std::size_t i = 5; i + 1 < t.size(); ++i) {
        const bool at_value = (i - 5) % 2 == 0;
        if (at_value ? t[i].kind != Kind::placeholder : !is_punct(t, i, ',')) return std::nullopt;
        if (at_value) ++shape.columns;
    }
    if ((t.size() - 6) % 2 == 0) return std::nullopt;  // ends on a comma
    return shape;
}

std::string multi_row_insert(std::string_view sql, int rows) {
    // The value list holds no parenthesis of its own: it starts at the last one.
    const std::string_view values_list = sql.substr(sql.rfind('('));
    std::string out(sql);
    out.reserve(sql.size() + static_cast<std::size_t>(rows) * (values_list.size() + 3));
    for (int r = 1; r < rows; ++r) {
        out += " , ";
        out += values_list;
    }
    return out;
}

const char* columns_query(Dialect dialect) {
    switch (dialect) {
        case Dialect::sqlite:
            return "SELECT m.name , p.name , 1 FROM sqlite_master m , pragma_table_info ( m.name ) p "
                   "WHERE instr ( ',' || ? || ',' , ',' || m.name || ',' ) > 0";
        case Dialect::postgresql:
            // The tables the search path finds, as the program's statements find
            // them; the catalog answers in well under a millisecond,
            // information_schema in several.
            return "SELECT CAST ( c.relname AS VARCHAR ( 128 ) ) , CAST ( a.attname AS VARCHAR ( 128 ) ) , "
                   "CASE WHEN has_column_privilege ( a.attrelid , a.attnum , 'SELECT' ) THEN 1 ELSE 0 END "
                   "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                   "WHERE a.attrelid IN ( SELECT to_regclass ( n ) FROM unnest ( string_to_array ( ? , ',' ) ) n ) "
                   "AND a.attnum > 0 AND NOT a.attisdropped";
        case Dialect::mysql:
            // The connection's own database: a server holds many.
            return "SELECT table_name , column_name , 1 FROM information_schema.columns "
                   "WHERE table_schema = DATABASE() AND POSITION ( ',' || table_name || ',' IN ',' || ? || ',' ) > 0";
        case Dialect::other:
            break;
    }
    // Elsewhere the right is not asked: information_schema lists only the
    // columns that the role has some right on.
    return "SELECT table_name , column_name , 1 FROM information_schema.columns "
           "WHERE POSITION ( ',' || table_name || ',' IN ',' || ? || ',' ) > 0";
}

}  // namespace db
