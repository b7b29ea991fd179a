#include "socket_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// How soon a stop request is noticed inside a wait.
const int stopCheckMs = 50;

} // namespace

bool pauseUnlessStopped(int milliseconds, StopFlag &stop)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(stopCheckMs)));
    }
    return false;
}

bool sendAll(int socket, std::string_view bytes, StopFlag &stop)
{
    size_t sent = 0;
    while (sent < bytes.size() && !stop) {
        // A requestor that stops reading must not hold up a stop request.
        pollfd writable = {socket, POLLOUT, 0};
        if (poll(&writable, 1, stopCheckMs) <= 0)
            continue;
        const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        sent += n > 0 ? static_cast<size_t>(n) : 0;
    }
    return sent == bytes.size();
}

bool drain(int socket)
{
    char buffer[4096];
    const ssize_t n = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

bool waitForHangUp(int socket, StopFlag &stop)
{
    while (!stop) {
        pollfd readable = {socket, POLLIN, 0};
        if (poll(&readable, 1, stopCheckMs) > 0 && !drain(socket))
            return true;
    }
    return false;
}
