#include "db/detail/postgresql_conninfo.h"

#include <libpq-fe.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace db::detail {

namespace {

struct OptionsDeleter {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using Parsed = std::unique_ptr<PQconninfoOption, OptionsDeleter>;

// libpq's reading of a connection string, or its error message.
Parsed parse(const std::string& text, std::string& error) {
    char* message = nullptr;
    Parsed parsed(PQconninfoParse(text.c_str(), &message));
    if (!parsed) {
        error = message != nullptr ? message : "out of memory";
        PQfreemem(message);
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    }
    return parsed;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto hex = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The URI with its passwords left out, found where libpq finds them: after
// the user name up to the '@' that ends the user part (the first '@' before
// any '/'), and as password= in the query.
std::string without_password(const std::string& uri) {
    std::string out = uri;
    const std::size_t start = out.find("://") + 3;
    const std::size_t at = out.find_first_of("@/", start);
    if (at != std::string::npos && out[at] == '@') {
        const std::size_t colon = out.find(':', start);
        if (colon < at) out.erase(colon, at - colon);
    }
    const std::size_t query = out.find('?', start);
    if (query == std::string::npos) return out;
    std::string kept;
    std::size_t from = query + 1;
    while (from <= out.size()) {
        std::size_t end = out.find('&', from);
        if (end == std::string::npos) end = out.size();
        const std::string_view param = std::string_view(out).substr(from, end - from);
        if (percent_decoded(param.substr(0, param.find('='))) != "password")
            kept += (kept.empty() ? "" : "&") + std::string(param);
        from = end + 1;
    }
    return out.substr(0, query + 1) + kept;
}

// Why libpq cannot read the URI. libpq's message may quote the URI whole, so
// it is asked about the URI without its password: the reason then concerns
// the rest, or else the password itself.
std::string unreadable(const std::string& uri) {
    std::string reason;
    if (parse(without_password(uri), reason)) reason = "its password is not percent-encoded as libpq reads it";
    return "EXTRANGES_DATABASE is not a connection URI that libpq reads: " + reason;
}

}  // namespace

ConnectOptions connect_options(const std::string& uri, const DatabaseDefaults& defaults) {
    std::string error;
    const Parsed parsed = parse(uri, error);
    if (!parsed) throw std::invalid_argument(unreadable(uri));
    ConnectOptions out;
    bool names_database = false;
    for (const PQconninfoOption* o = parsed.get(); o->keyword != nullptr; ++o) {
        if (o->val == nullptr || *o->val == '\0') continue;
        out.emplace_back(o->keyword, o->val);
        names_database = names_database || out.back().first == "dbname" || out.back().first == "service";
    }
    // Given here as libpq would take them, and never none: libpq would take
    // the user's name for the database.
    const auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
    if (!names_database) {
        if (set(defaults.pgservice))
            out.emplace_back("service", defaults.pgservice);
        else
            out.emplace_back("dbname", set(defaults.pgdatabase) ? defaults.pgdatabase : "vormid");
    }
    return out;
}

ConnectOptions with_client_defaults(ConnectOptions options, const char* pgconnect_timeout) {
    const auto named = [&](std::string_view keyword) {
        for (const auto& option : options)
            if (option.first == keyword) return true;
        return false;
    };
    if (!named("connect_timeout") && (pgconnect_timeout == nullptr || *pgconnect_timeout == '\0'))
        options.emplace_back("connect_timeout", "10");
    if (!named("fallback_application_name")) options.emplace_back("fallback_application_name", "extranges");
    return options;
}

std::string connect_uri(const ConnectOptions& options) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "postgresql://?";
    for (const auto& [keyword, value] : options) {
        if (out.back() != '?') out += '&';
        out += keyword + '=';
        for (const char c : value) {
            const auto b = static_cast<unsigned char>(c);
            if (std::isalnum(b) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ',') {
                out += c;
            } else {
                out += '%';
                out += hex[b >> 4];
                out += hex[b & 0xF];
            }
        }
    }
    return out;
}

}  // namespace db::detail
