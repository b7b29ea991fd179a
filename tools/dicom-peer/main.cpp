// dicom-peer: a scriptable DICOM service class provider for tests and demos.
#include "options.h"
#include "peer.h"
#include "recorder.h"

#include <csignal>
#include <iostream>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// No SA_RESTART: a blocking wait for a connection must return on the signal.
void installStopHandlers()
{
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char **argv)
{
    PeerOptions options;
    switch (parseOptions(argc, argv, options)) {
    case ParseResult::help:
        printUsage();
        return 0;
    case ParseResult::error:
        return 2;
    case ParseResult::run:
        break;
    }
    installStopHandlers();
    Recorder recorder(options.recordFile);
    Peer peer(options, recorder);
    OFCondition cond = peer.listen();
    if (cond.bad()) {
        std::cerr << "dicom-peer: cannot listen on port " << options.port << ": "
                  << cond.text() << std::endl;
        return 1;
    }
    std::cout << "dicom-peer: listening on port " << peer.port() << " as " << options.aeTitle
              << std::endl;
    peer.run(stopRequested);
    std::cout << "dicom-peer: stopped" << std::endl;
    return 0;
}
