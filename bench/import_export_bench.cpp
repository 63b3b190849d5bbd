// The commands import and export on a site of many rows (1,000,000 by
// default), run as a user runs them, beside floors that do the same work on
// the engines' own tools: the import beside a C program reading the file
// line by line into a prepared statement in one transaction (SQLite) or into
// COPY (libpq), the export to a file beside `sqlite3 -csv` and `psql \copy`
// writing to a new file that is then synced and renamed over the old one, as
// the export does. Each figure is the median wall time of the whole process,
// with its peak memory (the most any run held). Through ODBC the floors run
// on a native connection to the same server.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.h"

using testdb::Kind;

namespace {

constexpr int site = 60;
const char* const query =
    "SELECT lorange , hirange , code1 , code2 , codedesc FROM extranges WHERE siteid = 60 ORDER BY lorange ASC";

struct Run {
    double ms = 0;
    double peak_mb = 0;
};

struct Figure {
    std::vector<double> ms;
    double peak_mb = 0;
    void add(const Run& r) {
        ms.push_back(r.ms);
        peak_mb = std::max(peak_mb, r.peak_mb);
    }
    double median() const { return bench::median(ms); }
};

// The most memory a process held, in MB, read at its exit: its rusage
// would not do, as the kernel carries the memory mark of the forked copy of
// this program across the exec.
double peak_at_exit(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; in >> key;)
        if (key == "VmHWM:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
    return 0;
}

// Runs argv with EXTRANGES_DATABASE set, standard output to out_fd (or
// /dev/null), traced only to be stopped at its exit and measured there;
// done() runs after it ends and is timed with it.
Run run(const std::vector<std::string>& argv, const std::string& setting, int out_fd = -1,
        const std::function<void()>& done = {}) {
    std::vector<std::string> env = {"EXTRANGES_DATABASE=" + setting};
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("EXTRANGES_DATABASE=")) env.emplace_back(*e);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    argp.reserve(args.size() + 1);
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto t0 = bench::Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        ::dup2(out_fd >= 0 ? out_fd : null_fd, STDOUT_FILENO);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    ::close(null_fd);
    Run r;
    int status = 0;
    // Stopped at the exec first; then each signal is passed on, and the exit measured.
    if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status))
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, long{PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL});
    long pass_on = 0;
    for (;;) {
        ::ptrace(PTRACE_CONT, pid, nullptr, pass_on);
        if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
        pass_on = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            r.peak_mb = peak_at_exit(pid);
        else if (status >> 8 != (SIGTRAP | (PTRACE_EVENT_EXEC << 8)))  // a wrapper script's exec
            pass_on = WSTOPSIG(status);
    }
    if (done) done();
    r.ms = bench::ms_since(t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed (%s %d): %s\n", WIFEXITED(status) ? "status" : "signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), argv[0].c_str());
        std::exit(1);
    }
    return r;
}

// What the export does with a regular FILE, for the floors: their output goes
// to a new file beside it, which is synced and renamed over it.
Run run_replacing(const std::vector<std::string>& argv, const std::string& setting, const std::string& file) {
    const std::string temp = file + ".floor.tmp";
    const auto t0 = bench::Clock::now();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Run r = run(argv, setting, fd, [&] {
        if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
            std::perror(file.c_str());
            std::exit(1);
        }
        const int dir = ::open(std::filesystem::path(file).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(dir);
        ::close(dir);
    });
    r.ms = bench::ms_since(t0);
    return r;
}

// psql itself, not the wrapper that chooses a version of it.
std::string psql() {
    std::string dir;
    if (FILE* p = popen("pg_config --bindir 2>/dev/null", "r")) {
        char line[4096];
        if (std::fgets(line, sizeof line, p) != nullptr) dir = line;
        pclose(p);
    }
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' ')) dir.pop_back();
    std::string path = dir + "/psql";
    if (dir.empty() || ::access(path.c_str(), X_OK) != 0) return "/usr/bin/psql";
    return path;
}

// The range file of `rows` rows, as the export writes them.
std::string write_range_file(const std::string& dir, int rows) {
    std::string path = dir + "/ranges.csv";
    std::ofstream out(path, std::ios::binary);
    std::string text = "lorange,hirange,code1,code2,codedesc\r\n";
    for (int i = 1; i <= rows; ++i) {
        text +=
            std::to_string(10 * i) + "," + std::to_string(10 * i + 5) + ",ABC,XY,vahemik " + std::to_string(i) + "\r\n";
        if (text.size() > 1 << 20) {
            out << text;
            text.clear();
        }
    }
    out << text;
    return path;
}

void bench_engine(Kind kind, int rows, int runs, const std::string& dir) {
    testdb::Scratch db(kind);
    db.exec("INSERT INTO site VALUES (60, 'Import sait')");
    std::unique_ptr<testdb::Scratch> native;
    const testdb::Scratch* floor_db = &db;
    if (kind == Kind::odbc) {
        native = std::make_unique<testdb::Scratch>(Kind::postgresql);
        native->exec("INSERT INTO site VALUES (60, 'Import sait')");
        floor_db = native.get();
    }
    const std::string ranges = write_range_file(dir, rows);
    const std::string exported = dir + "/export.csv";
    const std::string floor_exported = dir + "/floor-export.csv";
    const bool sqlite = kind == Kind::sqlite;
    const std::string floor_path = sqlite ? floor_db->setting().substr(7) : floor_db->setting();
    const std::string program = bench::program();
    const std::vector<std::string> import = {program, "import", std::to_string(site), ranges};
    const std::vector<std::string> floor_import = {sqlite ? SQLITE_IMPORT_FLOOR : LIBPQ_IMPORT_FLOOR, floor_path,
                                                   std::to_string(site), ranges};
    const std::vector<std::string> export_command = {program, "export", std::to_string(site), exported};
    const std::vector<std::string> floor_export =
        sqlite ? std::vector<std::string>{"/usr/bin/sqlite3", "-csv", "-header", floor_path, query}
               : std::vector<std::string>{
                     psql(),     "-X", "-q",
                     floor_path, "-c", std::string("\\copy (") + query + ") TO STDOUT WITH (FORMAT csv, HEADER)"};
    // Once each first, so that every timed import replaces a full site, as the floor's does.
    run(import, db.setting());
    run(floor_import, floor_db->setting());
    Figure imp;
    Figure imp_floor;
    Figure exp;
    Figure exp_floor;
    for (int i = 0; i < runs; ++i) {
        imp.add(run(import, db.setting()));
        imp_floor.add(run(floor_import, floor_db->setting()));
        exp.add(run(export_command, db.setting()));
        exp_floor.add(run_replacing(floor_export, floor_db->setting(), floor_exported));
    }
    if (std::filesystem::file_size(exported) != std::filesystem::file_size(ranges))
        std::fprintf(stderr, "the export is not the file imported\n");
    std::printf(
        "%-10s %7d  import %8.0f ms  floor %8.0f  %5.2fx  peak %6.1f MB (floor %5.1f)   "
        "export %7.0f ms  floor %7.0f  %5.2fx  peak %6.1f MB (floor %5.1f)  (%d runs)\n",
        testdb::name(kind).c_str(), rows, imp.median(), imp_floor.median(), imp.median() / imp_floor.median(),
        imp.peak_mb, imp_floor.peak_mb, exp.median(), exp_floor.median(), exp.median() / exp_floor.median(),
        exp.peak_mb, exp_floor.peak_mb, runs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::stoi(argv[1]) / 2) : 3;
    const std::string only = argc > 2 ? argv[2] : "";  // one engine's name: that engine alone
    const int rows = argc > 3 ? std::stoi(argv[3]) : 1000000;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("import-export-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::printf("import and export of a site, medians of whole runs; a ratio is the program's over the floor's\n");
    for (const Kind kind : testdb::all_kinds())
        if (testdb::configured(kind) && (only.empty() || only == testdb::name(kind)))
            bench_engine(kind, rows, runs, dir.string());
    std::filesystem::remove_all(dir);
    return 0;
}
