#include "export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace admin {

namespace {

std::string error_text(int error) { return std::strerror(error); }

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
        f.fd_ = create_beside(path, f.temp_);
        if (f.fd_ < 0) {
            const int error = errno;
            f.temp_.clear();
            why = absent ? error_text(error) : "no new file can be made beside it (" + error_text(error) + ")";
            return std::nullopt;
        }
        f.owns_fd_ = true;
        f.target_ = file;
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
      target_(std::move(other.target_)) {
    other.temp_.clear();
}

ExportFile::~ExportFile() {
    if (owns_fd_) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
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
