#include "export_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace admin {

namespace {

std::string error_text(int error) { return std::strerror(error); }

// The new file beside FILE while an export writes it: a signal that ends
// the program removes it first, so that an interrupted export leaves
// nothing behind (FILE itself is only ever replaced whole). Only
// async-signal-safe calls in the handler: unlink, sigaction, raise.
char g_temp_path[PATH_MAX + 1];
volatile sig_atomic_t g_temp_set = 0;
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};
struct sigaction g_saved[std::size(ending_signals)];
bool g_catching = false;

void on_ending_signal(int sig) {
    if (g_temp_set != 0) ::unlink(g_temp_path);
    g_temp_set = 0;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

void catch_ending_signals(const std::string& temp) {
    if (temp.size() >= sizeof g_temp_path) return;
    std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
    g_temp_set = 1;
    if (g_catching) return;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        sigaction(ending_signals[i], nullptr, &g_saved[i]);
        // A signal the program was started to ignore stays ignored.
        if (g_saved[i].sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = &on_ending_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(ending_signals[i], &sa, nullptr);
    }
    g_catching = true;
}

void release_ending_signals() {
    g_temp_set = 0;
    if (!g_catching) return;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) sigaction(ending_signals[i], &g_saved[i], nullptr);
    g_catching = false;
}

// A new file beside target that an export killed outright (no signal to
// catch) left: named for a process that is gone, and this user's.
// Removed, and said on err.
void remove_stale_beside(const std::filesystem::path& target, std::string& removed) {
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    const std::string prefix = "." + target.filename().string() + ".";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        const std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        const std::size_t dash = rest.find('-');
        if (dash == std::string::npos || dash == 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        if (end != rest.c_str() + dash || pid <= 0 || pid == getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its export may still run
        const std::string path = (dir / name).string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::unlink(path.c_str()) == 0) removed += (removed.empty() ? "" : ", ") + path;
    }
    ::closedir(d);
}

// A new file beside target, named so that no one else's is taken.
int create_beside(const std::filesystem::path& target, std::string& temp) {
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = (dir / ("." + target.filename().string() + "." + std::to_string(getpid()) + "-" +
                       std::to_string(attempt) + ".tmp"))
                   .string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

}  // namespace

ExportFile ExportFile::standard_output(std::ostream& out, int fd) {
    ExportFile f;
    f.name_ = "standard output";
    f.fd_ = fd;
    if (fd < 0) f.stream_ = &out;
    return f;
}

std::optional<ExportFile> ExportFile::open(const std::string& file, int out_fd, std::string& why) {
    ExportFile f;
    f.name_ = file;
    struct stat st {};
    struct stat out_st {};
    // "/dev/stdout", or the file standard output was sent to: written as standard output is.
    if (out_fd >= 0 && ::stat(file.c_str(), &st) == 0 && ::fstat(out_fd, &out_st) == 0 && st.st_dev == out_st.st_dev &&
        st.st_ino == out_st.st_ino) {
        f.fd_ = out_fd;
        f.terminal_ = ::isatty(out_fd) == 1;
        return f;
    }
    const std::filesystem::path path(file);
    const bool absent = ::lstat(file.c_str(), &st) != 0;
    if (absent && errno != ENOENT) {
        why = error_text(errno);
        return std::nullopt;
    }
    if ((absent || S_ISREG(st.st_mode)) && path.has_filename()) {
        remove_stale_beside(path, f.stale_removed_);
        f.fd_ = create_beside(path, f.temp_);
        if (f.fd_ < 0) {
            const int error = errno;
            f.temp_.clear();
            why = absent ? error_text(error) : "no new file can be made beside it (" + error_text(error) + ")";
            return std::nullopt;
        }
        f.owns_fd_ = true;
        f.target_ = file;
        catch_ending_signals(f.temp_);
        if (!absent) {
            // The copy that replaces FILE keeps its mode, and its owner where this user may say so.
            // A refusal leaves the copy this user's, as any new file is.
            if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
                if (::fchown(f.fd_, st.st_uid, st.st_gid) != 0) errno = 0;
            }
            // A copy that anyone may read must not replace a file that only its owner could.
            if (::fchmod(f.fd_, st.st_mode & 07777) != 0) {
                why = "its mode cannot be kept (" + error_text(errno) + ")";
                return std::nullopt;
            }
        }
        return f;
    }
    // O_TRUNC leaves a device or a FIFO as it is; a link to a file is emptied first.
    f.fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (f.fd_ < 0) {
        why = error_text(errno);
        return std::nullopt;
    }
    f.owns_fd_ = true;
    f.terminal_ = ::isatty(f.fd_) == 1;
    return f;
}

ExportFile::ExportFile(ExportFile&& other) noexcept
    : name_(std::move(other.name_)),
      stream_(other.stream_),
      fd_(std::exchange(other.fd_, -1)),
      owns_fd_(std::exchange(other.owns_fd_, false)),
      terminal_(other.terminal_),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      stale_removed_(std::move(other.stale_removed_)) {
    other.temp_.clear();
}

ExportFile::~ExportFile() {
    if (owns_fd_) ::close(fd_);
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        release_ending_signals();
    }
}

std::optional<std::string> ExportFile::write(std::string_view bytes) {
    if (stream_ != nullptr) {
        stream_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!*stream_) return std::string("the output stream failed");
        return std::nullopt;
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error_text(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::optional<std::string> ExportFile::complete() {
    if (stream_ != nullptr) {
        stream_->flush();
        if (!*stream_) return std::string("the output stream failed");
        return std::nullopt;
    }
    if (temp_.empty()) {
        // A file written in place may still report a failed write at its close (NFS).
        if (owns_fd_) {
            owns_fd_ = false;
            if (::close(fd_) != 0) return error_text(errno);
        }
        return std::nullopt;
    }
    if (::fsync(fd_) != 0) return error_text(errno);
    owns_fd_ = false;
    if (::close(fd_) != 0) return error_text(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return error_text(errno);
    temp_.clear();
    release_ending_signals();
    // The rename itself lasts once the folder is on disk; a folder that cannot be synced does not undo it.
    const std::filesystem::path target(target_);
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        (void)::fsync(dir_fd);
        ::close(dir_fd);
    }
    return std::nullopt;
}

}  // namespace admin
