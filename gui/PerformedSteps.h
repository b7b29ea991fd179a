#pragma once

// The performed procedure steps this workstation started, remembered on disk so that a step
// started before a restart or a crash can still be completed or discontinued: without its
// SOP Instance UID it would stay IN PROGRESS at the RIS for good.
//
// The file (UTF-8 text, one step a line, fields separated by tabs) is written through a
// temporary file and a rename, under a lock, merged with what other instances saved meanwhile.
// A file that cannot be read is reported on standard error and set aside, never overwritten.
// Steps that ended (completed or discontinued) more than keepEndedDays ago are dropped.

#include <ctime>
#include <map>
#include <string>
#include <tuple>

// What identifies a scheduled procedure step across queries and restarts. The step ID alone
// does not: it is unique only within its requested procedure, and some servers send neither
// Patient ID nor Study Instance UID, which the accession number then still tells apart.
struct ScheduledStepKey
{
    std::string patientID;
    std::string studyInstanceUID;
    std::string accessionNumber;
    std::string requestedProcedureID;
    std::string spsID;

    bool operator<(const ScheduledStepKey& other) const
    {
        return std::tie(patientID, studyInstanceUID, accessionNumber, requestedProcedureID, spsID) <
               std::tie(other.patientID, other.studyInstanceUID, other.accessionNumber, other.requestedProcedureID,
                        other.spsID);
    }
};

enum class StepState
{
    inProgress,
    completed,
    discontinued,
};

struct PerformedStep
{
    std::string sopInstanceUid;
    StepState state;
    std::time_t changed; // when the state was last set
};

class PerformedSteps
{
public:
    static constexpr int keepEndedDays = 30;

    // Reads the file, if there is one.
    explicit PerformedSteps(const std::string& file);

    // The performed step started for this scheduled step, or null.
    const PerformedStep* find(const ScheduledStepKey& step) const;

    // Remembers the performed step, on disk first. Returns false after a line on standard
    // error when it could not be saved; it is remembered in this run all the same.
    bool remember(const ScheduledStepKey& step, const PerformedStep& performed);

    const std::string& file() const { return file_; }

private:
    using Steps = std::map<ScheduledStepKey, PerformedStep>;

    // Reads the file into steps; false after reporting and setting aside a file that
    // cannot be read. A missing file is an empty one.
    bool load(Steps& steps);
    bool save(const Steps& steps) const;
    void setAside(const std::string& why);

    std::string file_;
    Steps steps_;
    // Set when a damaged file could not be moved aside: writing would destroy it.
    bool mustNotWrite_ = false;
};
