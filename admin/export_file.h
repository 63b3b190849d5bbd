// Where an export's text goes, written in pieces as its rows come. A regular
// file (or a name that is not there yet) is written to a new file beside it,
// synced and renamed over it only when complete, so that a failed export
// leaves the old copy; anything else (a device, a FIFO, a symbolic link, the
// file that standard output already is) is written in place. Every failure
// says why. While a new file is written, a signal that ends the program
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT) removes it first.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace admin {

class ExportFile {
public:
    // Standard output: its descriptor when the caller has one (so that a
    // failed write can say why), or else the stream.
    static ExportFile standard_output(std::ostream& out, int fd);
    // FILE; out_fd as above, so that "/dev/stdout" is standard output as it is.
    // nullopt with why set when FILE cannot be written at all.
    static std::optional<ExportFile> open(const std::string& file, int out_fd, std::string& why);

    ExportFile(ExportFile&& other) noexcept;
    ExportFile& operator=(ExportFile&&) = delete;
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;
    // Not completed: a new file beside FILE is removed, FILE left as it was.
    ~ExportFile();

    // "standard output" or the file's name, as the messages name it.
    const std::string& name() const { return name_; }
    // A terminal: stored text must be made harmless before it is written.
    bool is_terminal() const { return terminal_; }
    // A file replaced whole: nothing reaches it unless complete() succeeds.
    bool replaces() const { return !temp_.empty(); }
    // New files beside FILE that killed exports left, removed as this one
    // began (comma-separated); empty when there were none.
    const std::string& stale_removed() const { return stale_removed_; }

    // nullopt, or why the bytes could not be written.
    std::optional<std::string> write(std::string_view bytes);
    // All is written: synced, and a new file renamed over FILE.
    std::optional<std::string> complete();

private:
    ExportFile() = default;
    std::string name_;
    std::ostream* stream_ = nullptr;  // when there is no descriptor
    int fd_ = -1;
    bool owns_fd_ = false;
    bool terminal_ = false;
    std::string temp_;    // the new file beside FILE; empty when written in place
    std::string target_;  // what temp_ becomes
    std::string stale_removed_;
};

}  // namespace admin
