#include "wlscu_test_util.h"

#include <dcmtk/dcmnet/cond.h>

std::string dumped(const OFCondition &condition)
{
    OFString text;
    return DimseCondition::dump(text, condition).c_str();
}

std::string outcome(const OFCondition &condition)
{
    return condition.good() ? "good" : dumped(condition);
}

LogLevel::LogLevel(const char *logger, OFLogger::LogLevel level)
    : logger_(OFLog::getLogger(logger)), previous_(logger_.getLogLevel())
{
    logger_.setLogLevel(level);
}

LogLevel::~LogLevel()
{
    logger_.setLogLevel(previous_);
}

std::vector<testsupport::PeerEvent> messagesOf(const std::vector<testsupport::PeerEvent> &events)
{
    std::vector<testsupport::PeerEvent> messages;
    for (const auto &event : events)
        if (event.kind == "message")
            messages.push_back(event);
    return messages;
}
