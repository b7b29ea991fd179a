#include "update/DeadlineAlarm.h"

#include <csignal>

#include <pthread.h>

namespace update
{
namespace
{
// SIGRTMIN is used by nothing else in the program. Without SA_RESTART the interrupted call
// returns instead of starting over.
int alarmSignal()
{
    static const int number = [] {
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGRTMIN, &action, nullptr);
        return SIGRTMIN;
    }();
    return number;
}
} // namespace

DeadlineAlarm::DeadlineAlarm(std::chrono::steady_clock::time_point deadline)
    : ringer(&DeadlineAlarm::ringFrom, this, deadline, pthread_self())
{
}

DeadlineAlarm::~DeadlineAlarm()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        over = true;
    }
    stopped.notify_one();
    ringer.join();
}

void DeadlineAlarm::ringFrom(std::chrono::steady_clock::time_point deadline, std::thread::native_handle_type target)
{
    const int signalNumber = alarmSignal();
    std::unique_lock<std::mutex> lock(mutex);
    const auto isOver = [this] { return over; };
    if (stopped.wait_until(lock, deadline, isOver))
        return;
    do
        pthread_kill(target, signalNumber);
    while (!stopped.wait_for(lock, std::chrono::milliseconds(10), isOver));
}
} // namespace update
