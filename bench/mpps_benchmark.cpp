// mpps-benchmark [ROUNDS]: times WLSCU::echo, WLSCU::createMMPS and WLSCU::updateMMPS, each on an
// association of its own as the window's Verify, Start and Complete do, against tools/dicom-peer
// on loopback, ROUNDS rounds (default 200) after one warm-up round; prints the median and the
// slowest tenth per operation. Goal: each under 10 ms. A delayed acknowledgement (Nagle's
// algorithm on either end) would show as some 40 to 90 ms per operation. The peer writes its
// record of every message before it answers, as in the tests.
#include "tests/support/test_support.h"
#include "vcs/wlscu.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char *const callingAE = "BENCH";
const char *const localhost = "localhost";
const double goalMs = 10;

struct Operation
{
    const char *name;
    std::function<OFCondition()> run;
    std::vector<double> milliseconds;
};

double timed(const Operation &operation)
{
    const auto start = std::chrono::steady_clock::now();
    const OFCondition condition = operation.run();
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (condition.bad())
        throw std::runtime_error(std::string(operation.name) + " failed: " + condition.text());
    return elapsed;
}

// The value below which the given fraction of the sorted values lies.
double quantile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * (values.size() - 1))];
}

void run(int rounds)
{
    testsupport::DicomPeer peer;
    const std::string calledAE = peer.aeTitle();
    OFString uid;

    std::vector<Operation> operations = {
        {"C-ECHO (WLSCU::echo)",
         [&] { return WLSCU::echo(callingAE, calledAE.c_str(), localhost, peer.port()); },
         {}},
        {"N-CREATE (WLSCU::createMMPS)",
         [&] {
             DcmDataset attributes;
             attributes.putAndInsertString(DCM_PerformedProcedureStepStatus, "IN PROGRESS");
             attributes.putAndInsertString(DCM_Modality, "CT");
             uid.clear(); // the peer assigns the instance
             return WLSCU::createMMPS(&attributes, callingAE, calledAE.c_str(), localhost, peer.port(), uid);
         },
         {}},
        {"N-SET (WLSCU::updateMMPS)",
         [&] {
             DcmDataset modifications;
             modifications.putAndInsertString(DCM_PerformedProcedureStepStatus, "COMPLETED");
             DcmDataset *response = nullptr;
             const OFCondition condition = WLSCU::updateMMPS(&modifications, callingAE, calledAE.c_str(),
                                                             localhost, peer.port(), uid.c_str(), response);
             delete response;
             return condition;
         },
         {}},
    };

    {
        // WLSCU writes every exchange to the console; kept out of the figures' way.
        testsupport::ConsoleCapture quiet;
        for (const Operation &operation : operations)
            timed(operation);
        for (int round = 0; round < rounds; ++round)
            for (Operation &operation : operations)
                operation.milliseconds.push_back(timed(operation));
    }

    std::printf("\n== MPPS round trips against dicom-peer on loopback: %d rounds after one warm-up ==\n", rounds);
    std::printf("%-30s %10s %14s %8s\n", "operation", "median ms", "90th pct. ms", "goal");
    for (const Operation &operation : operations) {
        const double median = quantile(operation.milliseconds, 0.5);
        std::printf("%-30s %10.2f %14.2f %8s\n", operation.name, median, quantile(operation.milliseconds, 0.9),
                    median < goalMs ? "met" : "MISSED");
    }
    std::printf("(each: association, request, response, release; goal: median under %.0f ms)\n", goalMs);
}

} // namespace

int main(int argc, char **argv)
{
    try {
        run(argc > 1 ? std::atoi(argv[1]) : 200);
    } catch (const std::exception &e) {
        // Caught, so that the peer stops and its folder goes on the way out.
        std::fprintf(stderr, "mpps-benchmark: %s\n", e.what());
        return 1;
    }
    return 0;
}
