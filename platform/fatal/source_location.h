// Where a statement stands in the source, for the error stop's report.
// std::source_location where the standard library has it; otherwise (clang
// 14 with libstdc++ 12, as clang-tidy runs here) the same from the builtins.
#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
namespace fatal {
using SourceLocation = std::source_location;
}
#else
namespace fatal {
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) noexcept {
        SourceLocation loc;
        loc.file_ = file;
        loc.line_ = line;
        return loc;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }

private:
    const char* file_ = "";
    unsigned line_ = 0;
};
}  // namespace fatal
#endif
