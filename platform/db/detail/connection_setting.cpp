#include "db/detail/connection_setting.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace db {

std::string database_setting() {
    const char* v = std::getenv("EXTRANGES_DATABASE");
    return v != nullptr ? std::string(v) : std::string();
}

namespace detail {

std::optional<EngineSetting> engine_setting(const std::string& setting) {
    if (setting.starts_with("postgresql://") || setting.starts_with("postgres://"))
        return EngineSetting{Engine::postgresql, setting};
    if (setting.starts_with("odbc:")) return EngineSetting{Engine::odbc, setting.substr(5)};
    if (uri_scheme_end(setting) != std::string::npos) return std::nullopt;
    // A plain path is an SQLite file, as sqlite:PATH is.
    return EngineSetting{Engine::sqlite, setting.starts_with("sqlite:") ? setting.substr(7) : setting};
}

std::size_t uri_scheme_end(std::string_view setting) {
    const auto end = setting.find("://");
    if (end == 0 || end == std::string_view::npos) return std::string_view::npos;
    for (const char c : setting.substr(0, end))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::string_view::npos;
    return end;
}

std::vector<OdbcAttribute> odbc_attributes(std::string_view connect) {
    std::vector<OdbcAttribute> out;
    std::size_t at = 0;
    while (at < connect.size()) {
        const std::size_t start = at;
        const std::size_t equals = connect.find_first_of("=;", at);
        if (equals != std::string_view::npos && connect[equals] == '=') {
            at = equals + 1;
            while (at < connect.size() && connect[at] == ' ') ++at;
            if (at < connect.size() && connect[at] == '{') {
                // To the '}' that is not doubled.
                for (++at; at < connect.size(); ++at) {
                    if (connect[at] != '}') continue;
                    if (at + 1 < connect.size() && connect[at + 1] == '}') {
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
            }
        }
        at = std::min(connect.find(';', at), connect.size());
        std::string_view keyword = connect.substr(start, std::min(equals, at) - start);
        while (!keyword.empty() && keyword.front() == ' ') keyword.remove_prefix(1);
        while (!keyword.empty() && keyword.back() == ' ') keyword.remove_suffix(1);
        if (at > start) out.push_back({std::string(keyword), std::string(connect.substr(start, at - start))});
        ++at;  // the ';'
    }
    return out;
}

std::string odbc_shown(std::string_view connect) {
    std::string out;
    for (const OdbcAttribute& a : odbc_attributes(connect)) {
        std::string key = a.keyword;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == "pwd" || key == "password") continue;
        out += (out.empty() ? "" : ";") + a.text;
    }
    return out;
}

std::string password_hidden(std::string_view text) {
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    // The user's ':' is the first before the '@', past a scheme's own ':'
    // (a name of letters and the like right after a '/' or the start,
    // followed by '/').
    std::size_t colon = text.find(':');
    while (colon < at) {
        const std::size_t name = text.rfind('/', colon) == std::string_view::npos ? 0 : text.rfind('/', colon) + 1;
        const bool scheme =
            colon > name && colon + 1 < text.size() && text[colon + 1] == '/' &&
            std::all_of(
                text.begin() + static_cast<std::ptrdiff_t>(name), text.begin() + static_cast<std::ptrdiff_t>(colon),
                [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; });
        if (!scheme) break;
        colon = text.find(':', colon + 1);
    }
    if (colon >= at || colon + 1 == at) return std::string(text);
    return std::string(text.substr(0, colon + 1)) + "***" + std::string(text.substr(at));
}

std::string meant_uri_scheme(std::string_view setting) {
    for (const std::string_view scheme : {"postgresql", "postgres"}) {
        if (setting.size() <= scheme.size() || !setting.starts_with(scheme)) continue;
        const std::string_view rest = setting.substr(scheme.size());
        if (rest.front() == ':' && !rest.starts_with("://")) return std::string(scheme) + "://";
    }
    return {};
}

// As a URI every byte outside a plain set is percent-encoded, so that no
// part of the path reads as a URI's query; mode=rw makes the open fail
// rather than create the file, even if it went away after the program
// checked that it is there.
std::string sqlite_open_name(const std::string& path, bool uri_names) {
    if (!uri_names) {
        if (path.find('"') != std::string::npos)
            throw std::invalid_argument("a file name with a double quote needs an SQLite that reads URI names");
        return path;
    }
    // "file:" with an absolute path keeps an empty authority, so a path that
    // starts with "//" is not read as a host.
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            uri += c;
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            uri += '%';
            uri += hex[b >> 4];
            uri += hex[b & 0xF];
        }
    }
    return uri + "?mode=rw";
}

}  // namespace detail

}  // namespace db
