#include "tests/app/child_process.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

[[noreturn]] void execChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                            const std::filesystem::path& workDir, const std::filesystem::path& outputDir)
{
    dup2(open((outputDir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open((outputDir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    if (chdir(workDir.c_str()) != 0)
        _exit(126);
    for (const auto& [name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}
} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                           const std::filesystem::path& workDir)
{
    char pattern[] = "/tmp/child-output-XXXXXX";
    outputDir = mkdtemp(pattern);
    childPid = fork();
    if (childPid == 0)
        execChild(argv, environment, workDir, outputDir);
}

ChildProcess::~ChildProcess()
{
    if (exitStatus == -1 && childPid > 0)
    {
        kill(childPid, SIGKILL);
        waitpid(childPid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(outputDir, ignored);
}

int ChildProcess::waitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (exitStatus == -1 && std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        if (waitpid(childPid, &status, WNOHANG) == childPid)
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exitStatus;
}

void ChildProcess::terminate()
{
    if (exitStatus == -1)
        kill(childPid, SIGTERM);
    waitForExit(std::chrono::seconds(10));
}

std::string ChildProcess::standardOutput() const
{
    return readFile(outputDir / "stdout");
}

std::string ChildProcess::standardError() const
{
    return readFile(outputDir / "stderr");
}

bool waitForWindow(const std::string& title, std::chrono::milliseconds limit)
{
    const std::string query = "xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (std::system(query.c_str()) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}
