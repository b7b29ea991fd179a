#pragma once

// The console is the only place where "Query error", "Create MPPS error" and the condition
// dumps appear, and a program started from the desktop menu has no console. So everything
// the process writes through its standard streams (its own lines, DCMTK's loggers, the
// toolkit's warnings) is written by the writing thread itself, at once, both to the console
// and, line by line with the date and time in front, to a log file in the user data folder.
// Nothing sits in a pipe or another thread when the process dies, and programs it launches
// inherit the console itself. Control characters that a server may have sent are shown
// escaped on both.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
    // Appends text as one write; mayRotate false keeps it in the current file (it ends a
    // line begun there).
    void append(std::string_view text, bool mayRotate = true);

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
using Clock = std::chrono::system_clock;

enum class Stream
{
    out,
    err
};

// Appends text with every C0 and C1 control character except line end and tab written as
// \xNN: a server's ESC sequences must not drive the terminal. C1 characters are taken as
// UTF-8 encodes them (C2 80 to C2 9F), since the console carries UTF-8 text.
void appendEscaped(std::string& to, std::string_view text);

// The date-time prefix of a log line, e.g. "2026-12-14 11:17:23.456 ".
std::string timestamp(Clock::time_point when);

// A rotating log whose every line begins with the time its first text was written. Text
// without a line end stays the beginning of an open line, which the next text continues
// only when it comes from the same stream and thread within sameEvent; anything else first
// ends the open line, so that one line never holds the text of two events.
class StampedLog
{
public:
    static constexpr std::chrono::milliseconds sameEvent{250};

    StampedLog(std::string file, std::size_t maxBytes, int keep);
    bool open() { return file_.open(); }
    void append(Stream stream, std::string_view text, Clock::time_point when,
                std::thread::id writer = std::this_thread::get_id());

private:
    bool continuesOpenLine(Stream stream, Clock::time_point when, std::thread::id writer) const;

    RotatingLog file_;
    bool lineOpen_ = false;
    Stream openStream_ = Stream::out;
    std::thread::id openWriter_;
    Clock::time_point lastText_;
};

// The operations log keeps the last days of a busy scanner; the answers of worklist queries,
// thousands of lines each, go to a log of their own, so that one huge query cannot push the
// operations before it out.
constexpr const char* operationsFile = "tarvo-wl-scu.log";
constexpr const char* answersFile = "tarvo-wl-scu-answers.log";
constexpr std::size_t operationsMaxBytes = 4 * 1024 * 1024;
constexpr int operationsKeptFiles = 7;
constexpr std::size_t answersMaxBytes = 16 * 1024 * 1024;
constexpr int answersKeptFiles = 7;

// While one lives, the log lines its thread writes go to the answers log; before the first of
// them, the operations log says where they went.
class AnswerSection
{
public:
    AnswerSection();
    ~AnswerSection();
    AnswerSection(const AnswerSection&) = delete;
    AnswerSection& operator=(const AnswerSection&) = delete;
};

// The two logs and the console, written together under one lock.
class ConsoleCopy
{
public:
    // The console is descriptors consoleOut and consoleErr.
    explicit ConsoleCopy(const std::string& folder, int consoleOut = 1, int consoleErr = 2);
    // False when a log cannot be opened; the reason is in errno. The console is still written.
    bool open();
    // Writes text, escaped, to the console's stream and to the log its thread writes to now.
    void write(Stream stream, std::string_view text, Clock::time_point when = Clock::now());

private:
    // Threads write one at a time, so that their lines stay whole and in order in every file.
    std::mutex lock_;
    int consoleOut_;
    int consoleErr_;
    StampedLog operations_;
    StampedLog answers_;
    std::string escaped_;
};

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that no file or
// connection opened later takes the place of the console. Call it before anything opens a
// descriptor.
void openStandardDescriptors();

// From now on the standard streams, C++ and C, write through a ConsoleCopy into
// folder/tarvo-wl-scu.log (and the answers log) until the process ends. When a log cannot be
// opened, says so on standard error and still escapes the console.
void start(const std::string& folder);
} // namespace consolelog
