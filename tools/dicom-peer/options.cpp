#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <iostream>
#include <map>

namespace {

const char *const usage = R"(Usage: dicom-peer [OPTIONS]

A scriptable DICOM peer (service class provider) for Verification, Modality
Worklist C-FIND and Modality Performed Procedure Step N-CREATE/N-SET. It
serves one association at a time, logs one line per association to standard
output and stops cleanly on SIGTERM or SIGINT.

Network:
  --port N                listen on TCP port N (default 11116; 0 picks a free
                          port); the first output line names the port
  --aet TITLE             answer as AE title TITLE (default DCM4CHE); calls to
                          any other title are rejected
  --refuse-transfer-syntaxes
                          accept associations but none of their presentation
                          contexts
  --record FILE           append every association and message received to FILE

Answers (statuses are hexadecimal, e.g. 0110 or 0xB000):
  --silent                never answer a request (releases are still confirmed)
  --echo-status S         C-ECHO status (default 0000)
  --find-answers DIR      answer C-FIND with the DICOM files in DIR, by file name
  --find-status S         status of the final C-FIND response (default 0000)
  --find-abort-after N    abort the association after N pending C-FIND answers
  --find-silent-after N   stop answering after N pending C-FIND answers
  --create-status S       N-CREATE status (default 0000)
  --set-status S          N-SET status for a known instance (default 0000); an
                          unknown instance is always answered with 0112
  --error-comment TEXT    add TEXT as Error Comment (status detail) to every
                          answer whose status is not success or pending
  --event-report          send an N-EVENT-REPORT before every N-CREATE/N-SET response
  --wrong-message-id      answer N-requests for another Message ID
  --wrong-command         answer N-CREATE with an N-SET response and vice versa
  --help                  show this text and exit

Example (demo MPPS server): dicom-peer --port 11116 --aet DCM4CHE
)";

bool parseNumber(const std::string &text, int base, long max, long &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    value = std::strtol(text.c_str(), &end, base);
    return *end == '\0' && value >= 0 && value <= max;
}

bool parseStatus(const std::string &text, unsigned &status)
{
    long value = 0;
    if (!parseNumber(text, 16, 0xFFFF, value))
        return false;
    status = static_cast<unsigned>(value);
    return true;
}

bool parseCount(const std::string &text, int &count)
{
    long value = 0;
    if (!parseNumber(text, 10, 1000000, value))
        return false;
    count = static_cast<int>(value);
    return true;
}

bool listDicomFiles(const std::string &folder, std::vector<std::string> &files)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    files.clear();
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            files.push_back(folder + "/" + name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return true;
}

using ValueOption = std::function<bool(PeerOptions &, const std::string &)>;
using FlagOption = std::function<void(PeerOptions &)>;

const std::map<std::string, ValueOption> &valueOptions()
{
    static const std::map<std::string, ValueOption> table = {
        {"--port", [](PeerOptions &o, const std::string &v) {
             long port = 0;
             bool ok = parseNumber(v, 10, 65535, port);
             o.port = static_cast<int>(port);
             return ok;
         }},
        {"--aet", [](PeerOptions &o, const std::string &v) {
             o.aeTitle = v;
             return !v.empty() && v.size() <= 16;
         }},
        {"--record", [](PeerOptions &o, const std::string &v) {
             o.recordFile = v;
             return !v.empty();
         }},
        {"--echo-status", [](PeerOptions &o, const std::string &v) { return parseStatus(v, o.echoStatus); }},
        {"--find-answers", [](PeerOptions &o, const std::string &v) { return listDicomFiles(v, o.findAnswers); }},
        {"--find-status", [](PeerOptions &o, const std::string &v) { return parseStatus(v, o.findStatus); }},
        {"--find-abort-after", [](PeerOptions &o, const std::string &v) { return parseCount(v, o.findAbortAfter); }},
        {"--find-silent-after", [](PeerOptions &o, const std::string &v) { return parseCount(v, o.findSilentAfter); }},
        {"--create-status", [](PeerOptions &o, const std::string &v) { return parseStatus(v, o.createStatus); }},
        {"--set-status", [](PeerOptions &o, const std::string &v) { return parseStatus(v, o.setStatus); }},
        {"--error-comment", [](PeerOptions &o, const std::string &v) {
             o.errorComment = v;
             return !v.empty() && v.size() <= 64;
         }},
    };
    return table;
}

const std::map<std::string, FlagOption> &flagOptions()
{
    static const std::map<std::string, FlagOption> table = {
        {"--refuse-transfer-syntaxes", [](PeerOptions &o) { o.refuseTransferSyntaxes = true; }},
        {"--silent", [](PeerOptions &o) { o.silent = true; }},
        {"--event-report", [](PeerOptions &o) { o.eventReport = true; }},
        {"--wrong-message-id", [](PeerOptions &o) { o.wrongMessageID = true; }},
        {"--wrong-command", [](PeerOptions &o) { o.wrongCommand = true; }},
    };
    return table;
}

ParseResult fail(const std::string &reason)
{
    std::cerr << "dicom-peer: " << reason << " (try --help)" << std::endl;
    return ParseResult::error;
}

} // namespace

void printUsage()
{
    std::cout << usage;
}

ParseResult parseOptions(int argc, char **argv, PeerOptions &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h")
            return ParseResult::help;
        auto flag = flagOptions().find(name);
        if (flag != flagOptions().end()) {
            flag->second(options);
            continue;
        }
        auto option = valueOptions().find(name);
        if (option == valueOptions().end())
            return fail("unknown option '" + name + "'");
        if (i + 1 >= argc)
            return fail("option '" + name + "' needs a value");
        const std::string value = argv[++i];
        if (!option->second(options, value))
            return fail("bad value '" + value + "' for option '" + name + "'");
    }
    return ParseResult::run;
}
