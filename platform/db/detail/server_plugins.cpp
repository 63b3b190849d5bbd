// The server engines live in plugins of their own, loaded only when a
// setting names one: their client libraries would cost a program on SQLite
// several milliseconds of start-up, and each engine's plugin loads only its
// own client library.
#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

#include "db/detail/engines.h"

namespace db::detail {

namespace {

struct Plugin {
    const char* engine;
    const char* file;     // the plugin's file name
    const char* package;  // the Debian package of the engine's client library (for ODBC, the driver manager's)
};

constexpr Plugin postgresql_plugin{"PostgreSQL", EXTRANGES_POSTGRESQL_PLUGIN, EXTRANGES_POSTGRESQL_PACKAGE};
constexpr Plugin odbc_plugin{"ODBC", EXTRANGES_ODBC_PLUGIN, EXTRANGES_ODBC_PACKAGE};

const BackendFactory& load(const Plugin& plugin) {
    // Beside the program as installed (bin/ and lib/<triplet>/extranges/), or in the
    // build tree (the binary's folder or the one above it).
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path dir = exe.parent_path();
    const std::filesystem::path candidates[] = {(dir / EXTRANGES_PLUGIN_RELDIR / plugin.file).lexically_normal(),
                                                dir / "lib" / "extranges" / plugin.file,
                                                (dir / ".." / "lib" / "extranges" / plugin.file).lexically_normal()};
    std::string failure;
    for (const std::filesystem::path& candidate : candidates) {
        if (!std::filesystem::exists(candidate, ec)) continue;
        // The plugin is linked to bind at load (-z now), so one of another
        // version fails here; so do libpq and the libraries built alike.
        // The rest of the client's libraries (Kerberos's) bind as their calls
        // come, as in any program linking libpq: half a millisecond less.
        void* handle = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            failure = dlerror();
            continue;
        }
        // The one C symbol; the factory it returns lives as long as the
        // plugin, which is never unloaded.
        using Entry = const BackendFactory* (*)();
        if (auto entry = reinterpret_cast<Entry>(dlsym(handle, factory_symbol))) return *entry();
        failure = candidate.string() + " has no " + factory_symbol + " (a plugin of another version)";
        dlclose(handle);
    }
    const std::string name = std::string("cannot open database: the ") + plugin.engine + " engine";
    if (failure.empty())
        throw std::runtime_error(name + " is not installed: " + plugin.file + " is not in " +
                                 candidates[0].parent_path().string() +
                                 " (the extranges package installs it; on SQLite, EXTRANGES_DATABASE names a file)");
    throw std::runtime_error(name + " cannot be loaded (" + plugin.file + " needs the package " + plugin.package +
                             "): " + failure);
}

}  // namespace

const BackendFactory& server_plugin(Engine engine) {
    // Loaded once each; a failed load is tried again at the next open.
    if (engine == Engine::odbc) {
        static const BackendFactory& odbc = load(odbc_plugin);
        return odbc;
    }
    static const BackendFactory& postgresql = load(postgresql_plugin);
    return postgresql;
}

}  // namespace db::detail
