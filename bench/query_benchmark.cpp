// query-benchmark [--entries N] [--runs R]: times WLSCU::query (wlscu-query)
// and the main window's Query button (window-query: the query, the grid filled
// and sized) against DCMTK's findscu -v -W on one wlmscpfs serving N generated
// entries, taking turns, and prints the medians. Goals against findscu:
// wlscu-query CPU ratio <= 1.2 and wall ratio <= 1.1; window-query wall <= 1.5.
// window-query needs a display: the bench-query target runs it under Xvfb.
#include "tests/support/test_support.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const calledAE = "BENCH_WL";

struct Sample
{
    double wallMs = 0;
    double cpuMs = 0;
    long peakKiB = 0;
};

double milliseconds(const timeval &t)
{
    return t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
}

// Runs argv to its end with all output to /dev/null; its own rusage gives
// CPU time and peak resident memory of that one process.
Sample measure(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    wait4(pid, &status, 0, &usage);
    Sample sample;
    sample.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
    sample.cpuMs = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
    sample.peakKiB = usage.ru_maxrss;
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double largest(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}

template <typename Field>
std::vector<double> column(const std::vector<Sample> &samples, Field field)
{
    std::vector<double> values;
    for (const Sample &s : samples)
        values.push_back(field(s));
    return values;
}

int option(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    const int entries = option(argc, argv, "--entries", 10000);
    const int runs = option(argc, argv, "--runs", 7);
    testsupport::TempDir dir;
    const std::string worklist = dir.path() + "/" + calledAE;
    mkdir(worklist.c_str(), 0755);
    measure({TARVO_WORKLIST_GENERATOR, worklist, std::to_string(entries)});
    int port = 0;
    auto server = testsupport::startWorklistServer(dir.path(), port);

    const std::string queryFile = dir.path() + "/query.dcm";
    DcmFileFormat query(new DcmDataset(testsupport::worklistIdentifier()));
    query.saveFile(queryFile.c_str(), EXS_LittleEndianExplicit);
    const std::vector<std::string> wlscu = {TARVO_WLSCU_QUERY, calledAE, std::to_string(port)};
    const std::vector<std::string> findscu = {TARVO_FINDSCU, "-v", "-W", "-aec", calledAE,
                                              "localhost", std::to_string(port), queryFile};

    const std::vector<std::string> window = {TARVO_WINDOW_QUERY, calledAE, std::to_string(port)};

    std::printf("%d worklist entries, %d runs taking turns (after one warm-up each)\n", entries, runs);
    measure(wlscu);
    measure(window);
    measure(findscu);
    std::vector<Sample> ours, windowed, theirs;
    std::printf("%4s %14s %14s %14s %14s %14s\n", "run", "wlscu wall ms", "wlscu cpu ms", "window wall",
                "findscu wall", "findscu cpu");
    for (int r = 0; r < runs; ++r) {
        // Rotate who goes first so that none always meets a warmer cache.
        for (int turn = 0; turn < 3; ++turn) {
            switch ((r + turn) % 3) {
            case 0: ours.push_back(measure(wlscu)); break;
            case 1: windowed.push_back(measure(window)); break;
            default: theirs.push_back(measure(findscu)); break;
            }
        }
        std::printf("%4d %14.0f %14.0f %14.0f %14.0f %14.0f\n", r + 1, ours.back().wallMs,
                    ours.back().cpuMs, windowed.back().wallMs, theirs.back().wallMs, theirs.back().cpuMs);
    }
    auto wall = [](const Sample &s) { return s.wallMs; };
    auto cpu = [](const Sample &s) { return s.cpuMs; };
    auto peak = [](const Sample &s) { return s.peakKiB / 1024.0; };
    const double findscuWall = median(column(theirs, wall));
    const double wallRatio = median(column(ours, wall)) / findscuWall;
    const double cpuRatio = median(column(ours, cpu)) / median(column(theirs, cpu));
    const double windowRatio = median(column(windowed, wall)) / findscuWall;
    std::printf("median wall: wlscu %.0f ms, findscu %.0f ms, ratio %.2f (goal <= 1.10)\n",
                median(column(ours, wall)), findscuWall, wallRatio);
    std::printf("median CPU:  wlscu %.0f ms, findscu %.0f ms, ratio %.2f (goal <= 1.20)\n",
                median(column(ours, cpu)), median(column(theirs, cpu)), cpuRatio);
    std::printf("median wall: window %.0f ms, findscu %.0f ms, ratio %.2f (goal <= 1.50)\n",
                median(column(windowed, wall)), findscuWall, windowRatio);
    std::printf("peak memory (largest run): wlscu %.1f MiB, window %.1f MiB, findscu %.1f MiB\n",
                largest(column(ours, peak)), largest(column(windowed, peak)), largest(column(theirs, peak)));
    return wallRatio <= 1.10 && cpuRatio <= 1.20 && windowRatio <= 1.50 ? 0 : 1;
}
