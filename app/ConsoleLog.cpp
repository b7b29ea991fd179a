#include "app/ConsoleLog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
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

void RotatingLog::append(const std::string& line)
{
    if (fd_ < 0)
        return;
    if (size_ > 0 && size_ + line.size() > maxBytes_)
        rotate();
    const ssize_t written = ::write(fd_, line.data(), line.size());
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

namespace
{
// One console stream: what the process writes to it arrives on readEnd and goes on, unchanged,
// to the descriptor the stream had before.
struct Stream
{
    int readEnd = -1;
    int console = -1;
    std::string partialLine;
};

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

class ConsoleTee
{
public:
    explicit ConsoleTee(const std::string& file) : log_(file, consolelog::maxBytes, consolelog::keptFiles) {}

    bool start()
    {
        if (!log_.open() || ::pipe2(stop_, O_CLOEXEC) != 0)
            return false;
        if (!divert(STDOUT_FILENO, out_) || !divert(STDERR_FILENO, err_))
        {
            const int reason = errno;
            restoreConsole();
            errno = reason;
            return false;
        }
        reader_ = std::thread([this] { run(); });
        return true;
    }

    // Gives the console its descriptors back and lets the reader copy what is still on its way.
    void finish()
    {
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        restoreConsole();
        writeAll(stop_[1], "x", 1);
        reader_.join();
    }

private:
    void restoreConsole()
    {
        if (out_.console >= 0)
            ::dup2(out_.console, STDOUT_FILENO);
        if (err_.console >= 0)
            ::dup2(err_.console, STDERR_FILENO);
    }

    // Points fd at a new pipe whose other end this copier reads.
    static bool divert(int fd, Stream& stream)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        stream.console = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        stream.readEnd = ends[0];
        const bool diverted = stream.console >= 0 && ::dup2(ends[1], fd) >= 0;
        ::close(ends[1]);
        return diverted;
    }

    void run()
    {
        pollfd watched[] = {{out_.readEnd, POLLIN, 0}, {err_.readEnd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        Stream* streams[] = {&out_, &err_};
        for (;;)
        {
            if (::poll(watched, 3, -1) < 0 && errno != EINTR)
                break;
            for (int i = 0; i < 2; ++i)
                if (watched[i].revents & (POLLIN | POLLHUP) && !copyAvailable(*streams[i]))
                    watched[i].fd = -1;
            if (watched[2].revents & POLLIN)
                break;
        }
        // Children the program started may still hold the write ends: take what is there and stop.
        for (Stream* stream : streams)
        {
            ::fcntl(stream->readEnd, F_SETFL, O_NONBLOCK);
            while (copyAvailable(*stream))
            {
            }
            if (!stream->partialLine.empty())
                log_.append(consolelog::timestamp() + stream->partialLine + "\n");
        }
    }

    // Copies one chunk; false at the end of the stream or when nothing is there.
    bool copyAvailable(Stream& stream)
    {
        char buffer[4096];
        const ssize_t n = ::read(stream.readEnd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;
        writeAll(stream.console, buffer, static_cast<std::size_t>(n));
        stream.partialLine.append(buffer, static_cast<std::size_t>(n));
        std::size_t lineEnd;
        while ((lineEnd = stream.partialLine.find('\n')) != std::string::npos)
        {
            log_.append(consolelog::timestamp() + stream.partialLine.substr(0, lineEnd + 1));
            stream.partialLine.erase(0, lineEnd + 1);
        }
        return true;
    }

    RotatingLog log_;
    Stream out_;
    Stream err_;
    int stop_[2] = {-1, -1};
    std::thread reader_;
};

ConsoleTee* runningTee = nullptr;
} // namespace

namespace consolelog
{
void start(const std::string& folder)
{
    const std::string file = folder + "/tarvo-wl-scu.log";
    // Lives until the process ends: the last lines are copied on the way out.
    auto* tee = new ConsoleTee(file);
    if (!tee->start())
    {
        std::cerr << "The console is not copied to " << file << ": " << std::strerror(errno) << std::endl;
        return;
    }
    runningTee = tee;
    std::atexit([] { runningTee->finish(); });
}

std::string timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d ", static_cast<int>(millis));
    return text;
}
} // namespace consolelog
