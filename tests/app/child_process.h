#pragma once

// Runs a program as a child with its output in files, for tests that watch a whole process.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

class ChildProcess
{
public:
    // Starts `argv` in `workDir` with `environment` added to ours; stdout and stderr go to files.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                 const std::filesystem::path& workDir);
    ~ChildProcess(); // kills a child that still runs

    // Waits at most `limit` for the child to end; its exit status, or -1 when it still runs.
    int waitForExit(std::chrono::milliseconds limit);
    void terminate();
    pid_t pid() const { return childPid; }
    std::string standardOutput() const;
    std::string standardError() const;

private:
    std::filesystem::path outputDir;
    pid_t childPid = -1;
    int exitStatus = -1;
};

// Waits at most `limit` until a visible window with exactly this title exists on the display.
bool waitForWindow(const std::string& title, std::chrono::milliseconds limit);
