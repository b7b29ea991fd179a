// Shared pieces of the WLSCU tests.
#ifndef TARVO_TESTS_VCS_WLSCU_TEST_UTIL_H
#define TARVO_TESTS_VCS_WLSCU_TEST_UTIL_H

#include "tests/support/test_support.h"
#include "vcs/wlscu.h"

#include <dcmtk/oflog/oflog.h>

#include <string>
#include <vector>

const char *const callingAE = "TARVO_SCU";
const char *const localhost = "localhost";

/// The text of a condition as the window prints it: "%04x:%04x text".
std::string dumped(const OFCondition &condition);

/// "good", or the dumped text of a bad condition: one column in tables of cases.
std::string outcome(const OFCondition &condition);

/// Sets a DCMTK logger's level for the lifetime of the object.
class LogLevel
{
public:
    LogLevel(const char *logger, OFLogger::LogLevel level);
    ~LogLevel();

private:
    OFLogger logger_;
    dcmtk::log4cplus::LogLevel previous_; // NOT_SET: inherit again
};

/// The "message" events of a peer's record.
std::vector<testsupport::PeerEvent> messagesOf(const std::vector<testsupport::PeerEvent> &events);

#endif
