#pragma once

// The console is the only place where "Query error", "Create MPPS error" and the condition
// dumps appear, and a program started from the desktop menu has no console. So everything
// the process writes to its standard output and error (its own lines, DCMTK's loggers, the
// toolkit's warnings) also goes, line by line with the date and time in front, to a log file
// in the user data folder. The console still gets exactly the bytes it got before.

#include <cstddef>
#include <string>

// A log file that is renamed to <file>.1 when it would grow past maxBytes, <file>.1 to
// <file>.2 and so on, keeping the newest `keep` old files.
class RotatingLog
{
public:
    RotatingLog(std::string file, std::size_t maxBytes, int keep);
    ~RotatingLog();
    RotatingLog(const RotatingLog&) = delete;
    RotatingLog& operator=(const RotatingLog&) = delete;

    // False when the file cannot be opened; the reason is in errno.
    bool open();
    // Appends one line (its line end included) as one write.
    void append(const std::string& line);

private:
    void rotate();

    std::string file_;
    std::size_t maxBytes_;
    int keep_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

namespace consolelog
{
constexpr std::size_t maxBytes = 4 * 1024 * 1024;
constexpr int keptFiles = 3;

// Starts copying standard output and error into folder/tarvo-wl-scu.log until the process
// exits. When the file cannot be opened, says so on standard error and copies nothing.
void start(const std::string& folder);

// The date-time prefix of a log line, e.g. "2026-12-14 11:17:23.456 ".
std::string timestamp();
} // namespace consolelog
