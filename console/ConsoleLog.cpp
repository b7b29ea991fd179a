#include "console/ConsoleLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

RotatingLog::RotatingLog(std::string file, std::size_t maxBytes, int keep)
    : file_(std::move(file)), maxBytes_(maxBytes), keep_(keep)
{
}

RotatingLog::~RotatingLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The console carries patient names and IDs: the log is for its user's eyes only.
bool RotatingLog::open()
{
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return false;
    struct stat status;
    size_ = ::fstat(fd_, &status) == 0 ? static_cast<std::size_t>(status.st_size) : 0;
    return true;
}

void RotatingLog::append(std::string_view text, bool mayRotate)
{
    if (fd_ < 0)
        return;
    if (mayRotate && size_ > 0 && size_ + text.size() > maxBytes_)
        rotate();
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written > 0)
        size_ += static_cast<std::size_t>(written);
}

void RotatingLog::rotate()
{
    ::close(fd_);
    for (int i = keep_ - 1; i >= 1; --i)
        std::rename((file_ + "." + std::to_string(i)).c_str(), (file_ + "." + std::to_string(i + 1)).c_str());
    if (keep_ > 0)
        std::rename(file_.c_str(), (file_ + ".1").c_str());
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    size_ = 0;
}

namespace consolelog
{
namespace
{
bool isControl(unsigned char c)
{
    return c < 0x20 && c != '\n' && c != '\t';
}

bool isUtf8C1(std::string_view text, std::size_t at)
{
    return static_cast<unsigned char>(text[at]) == 0xc2 && at + 1 < text.size() &&
           static_cast<unsigned char>(text[at + 1]) >= 0x80 && static_cast<unsigned char>(text[at + 1]) <= 0x9f;
}

void appendHex(std::string& to, unsigned char c)
{
    static const char digits[] = "0123456789abcdef";
    to += "\\x";
    to += digits[c >> 4];
    to += digits[c & 0xf];
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Where the log lines of this thread go; the operations log says where the first one went.
enum class Section
{
    none,
    begun,
    noted
};
thread_local Section answerSection = Section::none;
} // namespace

void appendEscaped(std::string& to, std::string_view text)
{
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xc2 && isUtf8C1(text, i);
        if (!c1 && !isControl(c))
            continue;
        to.append(text, plain, i - plain);
        if (c1)
            ++i;
        appendHex(to, static_cast<unsigned char>(text[i]));
        plain = i + 1;
    }
    to.append(text, plain);
}

std::string timestamp(Clock::time_point when)
{
    const std::time_t seconds = Clock::to_time_t(when);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d ", static_cast<int>(millis));
    return text;
}

StampedLog::StampedLog(std::string file, std::size_t maxBytes, int keep) : file_(std::move(file), maxBytes, keep)
{
}

bool StampedLog::continuesOpenLine(Stream stream, Clock::time_point when, std::thread::id writer) const
{
    return lineOpen_ && stream == openStream_ && writer == openWriter_ && when - lastText_ < sameEvent;
}

void StampedLog::append(Stream stream, std::string_view text, Clock::time_point when, std::thread::id writer)
{
    if (text.empty())
        return;
    const bool continuing = continuesOpenLine(stream, when, writer);
    std::string block;
    if (lineOpen_ && !continuing)
        block += '\n';
    lineOpen_ = continuing;
    // Every line of one write was written at the same moment.
    const std::string stamp = timestamp(when);
    std::size_t start = 0;
    while (start < text.size())
    {
        if (!lineOpen_)
            block += stamp;
        const std::size_t end = text.find('\n', start);
        lineOpen_ = end == std::string_view::npos;
        const std::size_t next = lineOpen_ ? text.size() : end + 1;
        block.append(text, start, next - start);
        start = next;
    }
    openStream_ = stream;
    openWriter_ = writer;
    lastText_ = when;
    file_.append(block, !continuing);
}

AnswerSection::AnswerSection()
{
    answerSection = Section::begun;
}

AnswerSection::~AnswerSection()
{
    answerSection = Section::none;
}

ConsoleCopy::ConsoleCopy(const std::string& folder, int consoleOut, int consoleErr)
    : consoleOut_(consoleOut), consoleErr_(consoleErr),
      operations_(folder + "/" + operationsFile, operationsMaxBytes, operationsKeptFiles),
      answers_(folder + "/" + answersFile, answersMaxBytes, answersKeptFiles)
{
}

bool ConsoleCopy::open()
{
    return operations_.open() && answers_.open();
}

void ConsoleCopy::write(Stream stream, std::string_view text, Clock::time_point when)
{
    std::lock_guard<std::mutex> hold(lock_);
    escaped_.clear();
    appendEscaped(escaped_, text);
    writeAll(stream == Stream::out ? consoleOut_ : consoleErr_, escaped_.data(), escaped_.size());
    if (answerSection == Section::begun)
    {
        // No thread writes as the default thread id: the note is a line of its own.
        operations_.append(Stream::err, std::string("(what this worklist query writes follows in ") + answersFile + ")\n",
                           when, std::thread::id());
        answerSection = Section::noted;
    }
    (answerSection == Section::none ? operations_ : answers_).append(stream, escaped_, when);
}

namespace
{
// What the C++ streams write, written through at every insertion: text left without a line
// end reaches the console and the log when it is written, stamped with its own time, and
// nothing waits in a buffer for a crash to lose it. A data set print is one insertion.
class ConsoleBuffer : public std::streambuf
{
public:
    ConsoleBuffer(ConsoleCopy& copy, Stream stream) : copy_(copy), stream_(stream) {}

protected:
    std::streamsize xsputn(const char* text, std::streamsize size) override
    {
        copy_.write(stream_, std::string_view(text, static_cast<std::size_t>(size)));
        return size;
    }

    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char one = traits_type::to_char_type(c);
        copy_.write(stream_, std::string_view(&one, 1));
        return c;
    }

private:
    ConsoleCopy& copy_;
    Stream stream_;
};

// What the C library's streams write (the toolkit's warnings, perror, assert): the same copy.
struct CookieTarget
{
    ConsoleCopy* copy;
    Stream stream;
};

ssize_t writeCookie(void* cookie, const char* data, std::size_t size)
{
    auto* target = static_cast<CookieTarget*>(cookie);
    target->copy->write(target->stream, std::string_view(data, size));
    return static_cast<ssize_t>(size);
}

// Unbuffered, like the C++ streams: a printf's text is written when printf returns.
FILE* cStreamInto(ConsoleCopy& copy, Stream stream)
{
    cookie_io_functions_t functions{};
    functions.write = writeCookie;
    FILE* file = fopencookie(new CookieTarget{&copy, stream}, "w", functions);
    if (file)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

void divertStandardStreams(ConsoleCopy& copy)
{
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    auto* out = new ConsoleBuffer(copy, Stream::out);
    auto* err = new ConsoleBuffer(copy, Stream::err);
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(err);
    if (FILE* file = cStreamInto(copy, Stream::out))
        stdout = file;
    if (FILE* file = cStreamInto(copy, Stream::err))
        stderr = file;
}
} // namespace

void openStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
}

void start(const std::string& folder)
{
    // Lives until the process ends: the last lines are written on the way out.
    auto* copy = new ConsoleCopy(folder);
    const bool logged = copy->open();
    const int reason = errno;
    divertStandardStreams(*copy);
    if (!logged)
        std::cerr << "The console is not copied to " << folder << "/" << operationsFile << ": "
                  << std::strerror(reason) << std::endl;
}
} // namespace consolelog
