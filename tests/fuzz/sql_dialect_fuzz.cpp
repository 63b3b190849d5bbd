// The SQL translator on any text: its one error is std::invalid_argument,
// and every '?' outside a literal becomes one numbered placeholder.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/sql_dialect.h"

namespace {

// Placeholders as the translator promises to count them: '?' outside
// quoted literals, where a doubled quote stands for itself.
int question_marks(std::string_view sql) {
    int n = 0;
    char quote = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote != 0) {
            if (c == quote) {
                if (i + 1 < sql.size() && sql[i + 1] == quote)
                    ++i;
                else
                    quote = 0;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?') {
            ++n;
        }
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    for (const db::Dialect d : {db::Dialect::sqlite, db::Dialect::postgresql, db::Dialect::mysql, db::Dialect::other}) {
        try {
            const db::Translated t = db::translate(sql, d);
            if (t.placeholders != question_marks(sql)) __builtin_trap();
            if (!t.sql.empty() && t.placeholders > 0 &&
                t.sql.find(":p" + std::to_string(t.placeholders)) == std::string::npos)
                __builtin_trap();
        } catch (const std::invalid_argument&) {
            // bad substring bounds: the documented refusal
        }
    }
    return 0;
}
