// query-benchmark: times DCMTK's findscu -v -W, WLSCU::query (wlscu-query) and the shipped
// program as a user runs it (program-query: its console and log written, from pressing
// Query to the last paint of the filled grid) on generated worklists of 1,000, 10,000 and
// 100,000 answers, each served by a wlmscpfs of its own, the clients taking turns; then once
// more on 10,000 answers whose names are all Latin-1, served with their character set (-csk)
// so that every answer is decoded. Every client writes both its consoles to files, as a
// terminal would receive them. Prints every run, the medians, the cost per answer, the ratios
// to findscu and the goals:
//   program wall <= 1.0 x and CPU <= 1.2 x findscu at 10,000 answers, and linear up to 100,000;
//   WLSCU::query wall <= 1.1 x and CPU <= 1.2 x findscu.
// program-query needs a display: the bench-query target runs this under Xvfb.
#include "tests/support/test_support.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The called AE title program-query puts in the program's settings.
const char *const calledAE = "OFFIS";

struct Case
{
    int answers;
    int runs;
    // One run of each client before the timed ones. The 100,000 case goes without: its files
    // were just written, and the clients have run in the cases before.
    bool warmUp;
    bool latin1;
};

const std::vector<Case> cases = {
    {1000, 7, true, false},
    {10000, 5, true, false},
    {100000, 3, false, false},
    {10000, 5, true, true},
};

struct Sample
{
    double wallMs = 0;
    double cpuMs = 0;
    double peakMiB = 0;
};

struct Client
{
    std::vector<std::string> argv;
    // program-query times the program from pressing Query and writes "WALL CPU PEAK" to the file
    // its last argument names; the others are timed as whole processes.
    bool writesItsTimes;
    std::vector<Sample> samples;
};

double milliseconds(const timeval &t)
{
    return t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
}

std::string readFile(const std::string &path)
{
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Runs argv to its end with its standard output and error written to consoleFolder/out and
// consoleFolder/err; its own rusage gives CPU time and peak resident memory of that one process.
Sample runProcess(const std::vector<std::string> &argv, const std::string &consoleFolder)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        const int out = open((consoleFolder + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((consoleFolder + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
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
    sample.peakMiB = usage.ru_maxrss / 1024.0;
    return sample;
}

Sample measure(const Client &client, const std::string &consoleFolder)
{
    Sample sample = runProcess(client.argv, consoleFolder);
    if (client.writesItsTimes && std::sscanf(readFile(client.argv.back()).c_str(), "%lf %lf %lf", &sample.wallMs,
                                             &sample.cpuMs, &sample.peakMiB) != 3)
        throw std::runtime_error(client.argv[0] + " wrote no times");
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double medianOf(const Client &client, double Sample::*field)
{
    std::vector<double> values;
    for (const Sample &s : client.samples)
        values.push_back(s.*field);
    return median(values);
}

double largestPeak(const Client &client)
{
    double peak = 0;
    for (const Sample &s : client.samples)
        peak = std::max(peak, s.peakMiB);
    return peak;
}

// The clients in the order of every table.
enum ClientIndex { findscuClient, wlscuClient, programClient, clientCount };
const char *const clientNames[clientCount] = {"findscu -v -W", "WLSCU::query", "tarvo-wl-scu"};

// The medians of one case, for the goals at the end.
struct Result
{
    Case c;
    double wall[clientCount];
    double cpu[clientCount];

    double costPerAnswer(ClientIndex client) const { return wall[client] * 1000 / c.answers; }
};

std::string caseTitle(const Case &c)
{
    return std::to_string(c.answers) + " answers, " +
           (c.latin1 ? "Latin-1 names (wlmscpfs -csk: every answer decoded)" : "ASCII names");
}

Result runCase(const Case &c)
{
    testsupport::TempDir dir;
    const std::string worklist = dir.path() + "/" + calledAE;
    mkdir(worklist.c_str(), 0755);
    std::vector<std::string> generator = {TARVO_WORKLIST_GENERATOR, worklist, std::to_string(c.answers)};
    if (c.latin1)
        generator.push_back("--latin-1");
    runProcess(generator, dir.path());
    int port = 0;
    auto server = testsupport::startWorklistServer(dir.path(), port,
                                                   c.latin1 ? std::vector<std::string>{"-csk"}
                                                            : std::vector<std::string>{});

    const std::string queryFile = dir.path() + "/query.dcm";
    DcmFileFormat query(new DcmDataset(testsupport::worklistIdentifier()));
    query.saveFile(queryFile.c_str(), EXS_LittleEndianExplicit);
    const std::string portText = std::to_string(port);
    // The program keeps its home, and so its log, from run to run, as at a workstation.
    const std::string programHome = dir.path() + "/program-home";
    mkdir(programHome.c_str(), 0700);
    std::vector<Client> clients = {
        {{TARVO_FINDSCU, "-v", "-W", "-aec", calledAE, "localhost", portText, queryFile}, false, {}},
        {{TARVO_WLSCU_QUERY, calledAE, portText}, false, {}},
        {{TARVO_PROGRAM_QUERY, TARVO_PROGRAM, portText, programHome, dir.path() + "/times.txt"}, true, {}},
    };

    std::printf("\n== %s: %d runs taking turns%s ==\n", caseTitle(c).c_str(), c.runs,
                c.warmUp ? ", after one warm-up run each" : ", no warm-up");
    if (c.warmUp)
        for (const Client &client : clients)
            measure(client, dir.path());
    std::printf("%4s %20s %20s %20s   (wall/CPU ms)\n", "run", clientNames[findscuClient], clientNames[wlscuClient],
                clientNames[programClient]);
    for (int r = 0; r < c.runs; ++r) {
        // Rotate who goes first so that none always meets a warmer cache.
        for (size_t turn = 0; turn < clients.size(); ++turn) {
            Client &client = clients[(r + turn) % clients.size()];
            client.samples.push_back(measure(client, dir.path()));
        }
        std::printf("%4d", r + 1);
        for (const Client &client : clients)
            std::printf(" %13.0f/%6.0f", client.samples.back().wallMs, client.samples.back().cpuMs);
        std::printf("\n");
    }

    Result result = {c, {}, {}};
    for (int i = 0; i < clientCount; ++i) {
        result.wall[i] = medianOf(clients[i], &Sample::wallMs);
        result.cpu[i] = medianOf(clients[i], &Sample::cpuMs);
    }
    std::printf("%-15s %12s %11s %9s %13s %11s %10s\n", "client", "median wall", "median CPU", "peak MiB",
                "wall/answer", "wall ratio", "CPU ratio");
    for (int i = 0; i < clientCount; ++i)
        std::printf("%-15s %9.0f ms %8.0f ms %9.1f %10.1f us %11.2f %10.2f\n", clientNames[i], result.wall[i],
                    result.cpu[i], largestPeak(clients[i]), result.costPerAnswer(ClientIndex(i)),
                    result.wall[i] / result.wall[findscuClient], result.cpu[i] / result.cpu[findscuClient]);
    std::printf("(tarvo-wl-scu: from pressing Query to the last paint of the filled grid, all its threads; peak memory of"
                " the whole process, start-up included)\n");
    return result;
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

const Result &resultFor(const std::vector<Result> &results, int answers)
{
    for (const Result &r : results)
        if (r.c.answers == answers && !r.c.latin1)
            return r;
    throw std::logic_error("no case of " + std::to_string(answers) + " answers");
}

void printGoals(const std::vector<Result> &results)
{
    const Result &thousand = resultFor(results, 1000);
    const Result &tenThousand = resultFor(results, 10000);
    const Result &hundredThousand = resultFor(results, 100000);
    auto growth = [&](ClientIndex client) {
        return hundredThousand.costPerAnswer(client) / tenThousand.costPerAnswer(client);
    };
    std::printf("\n== Cost per answer (median wall / answers, ASCII names) ==\n");
    std::printf("%-15s %10s %10s %10s %16s\n", "client", "1000", "10000", "100000", "100000 / 10000");
    for (int i = 0; i < clientCount; ++i) {
        const ClientIndex client = ClientIndex(i);
        std::printf("%-15s %7.1f us %7.1f us %7.1f us %16.2f\n", clientNames[i], thousand.costPerAnswer(client),
                    tenThousand.costPerAnswer(client), hundredThousand.costPerAnswer(client), growth(client));
    }

    std::printf("\n== Goals ==\n");
    const double programWall = tenThousand.wall[programClient] / tenThousand.wall[findscuClient];
    const double programCpu = tenThousand.cpu[programClient] / tenThousand.cpu[findscuClient];
    std::printf("tarvo-wl-scu at 10000 answers: wall <= 1.00 x findscu: %.2f, %s; CPU <= 1.20 x findscu: %.2f, %s\n",
                programWall, verdict(programWall <= 1.0), programCpu, verdict(programCpu <= 1.2));
    // Linear: the cost per answer stays within a quarter from 10,000 to 100,000 answers. The
    // server's share of that cost shows in findscu's growth, measured in the same turns.
    std::printf("tarvo-wl-scu linear up to 100000 answers (cost per answer at 100000 <= 1.25 x at 10000): %.2f, %s"
                " (findscu: %.2f)\n",
                growth(programClient), verdict(growth(programClient) <= 1.25), growth(findscuClient));
    std::printf("WLSCU::query wall <= 1.10 x and CPU <= 1.20 x findscu:\n");
    for (const Result &r : results) {
        const double wallRatio = r.wall[wlscuClient] / r.wall[findscuClient];
        const double cpuRatio = r.cpu[wlscuClient] / r.cpu[findscuClient];
        std::printf("  %s: wall %.2f %s, CPU %.2f %s\n", caseTitle(r.c).c_str(), wallRatio,
                    verdict(wallRatio <= 1.10), cpuRatio, verdict(cpuRatio <= 1.20));
    }
}

} // namespace

int main()
{
    // Each line as it is printed: the whole run takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        std::vector<Result> results;
        for (const Case &c : cases)
            results.push_back(runCase(c));
        printGoals(results);
    } catch (const std::exception &e) {
        // Caught, so that the servers stop and the worklist folders go on the way out.
        std::fprintf(stderr, "query-benchmark: %s\n", e.what());
        return 1;
    }
    return 0;
}
