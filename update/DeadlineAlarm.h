#pragma once

// An alarm that cuts the blocking waits of one thread short once a deadline has passed.
//
// wxHTTP reads the status line and the headers inside GetInputStream(), waiting up to its
// time-out for each piece, so a server that keeps sending a little at a time could hold it
// for ever; wx offers no way in. From the deadline on, the alarm sends the thread that set it
// a signal every 10 ms until the alarm goes. The signal's handler does nothing, but the
// thread's select() returns early, and wx gives the connection up as lost. Linux and POSIX
// threads only, like the rest of the program.
//
// What this cannot stop: a server that streams one endless header line faster than wx takes
// it in. wx then never waits, so no wait can be cut short, and it keeps the whole line in
// memory (tried here on loopback: 20 MB/s ended at 10.2 s with 1 GB in use; 100 MB/s ran on
// past 40 s and 4 GB). Bounding that takes a way into wx's socket, which wx does not give.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace update
{
class DeadlineAlarm
{
public:
    explicit DeadlineAlarm(std::chrono::steady_clock::time_point deadline);
    ~DeadlineAlarm();
    DeadlineAlarm(const DeadlineAlarm&) = delete;
    DeadlineAlarm& operator=(const DeadlineAlarm&) = delete;

private:
    void ringFrom(std::chrono::steady_clock::time_point deadline, std::thread::native_handle_type target);

    std::mutex mutex;
    std::condition_variable stopped;
    bool over = false;
    std::thread ringer; // last: it starts once the members it uses are there
};
} // namespace update
