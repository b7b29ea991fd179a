#include "gui/PerformedSteps.h"

#include "settings/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const char* const header = "tarvo-wl-scu performed steps 1";
const char* const timeFormat = "%Y-%m-%dT%H:%M:%SZ";

const std::pair<StepState, const char*> stateWords[] = {
    {StepState::inProgress, "IN PROGRESS"},
    {StepState::completed, "COMPLETED"},
    {StepState::discontinued, "DISCONTINUED"},
};

const char* wordOf(StepState state)
{
    for (const auto& [known, word] : stateWords)
        if (known == state)
            return word;
    return "";
}

bool stateOf(const std::string& word, StepState& state)
{
    for (const auto& [known, text] : stateWords)
        if (word == text)
        {
            state = known;
            return true;
        }
    return false;
}

std::string timeText(std::time_t time)
{
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, timeFormat, &utc);
    return text;
}

bool timeOf(const std::string& text, std::time_t& time)
{
    std::tm utc{};
    const char* end = strptime(text.c_str(), timeFormat, &utc);
    if (!end || *end)
        return false;
    time = timegm(&utc);
    return true;
}

// DICOM values hold neither tabs nor line ends, but a damaged answer must not damage the file.
std::string escaped(const std::string& field)
{
    std::string text;
    for (char c : field)
    {
        switch (c)
        {
        case '\\': text += "\\\\"; break;
        case '\t': text += "\\t"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        default: text += c;
        }
    }
    return text;
}

bool unescaped(const std::string& text, std::string& field)
{
    field.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\')
        {
            field += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        switch (text[i])
        {
        case '\\': field += '\\'; break;
        case 't': field += '\t'; break;
        case 'n': field += '\n'; break;
        case 'r': field += '\r'; break;
        default: return false;
        }
    }
    return true;
}

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    if (!line.empty() && line.back() == '\t')
        fields.push_back("");
    return fields;
}

std::string lineOf(const ScheduledStepKey& step, const PerformedStep& performed)
{
    const std::string fields[] = {wordOf(performed.state), timeText(performed.changed), performed.sopInstanceUid,
                                  step.patientID,          step.studyInstanceUID,        step.accessionNumber,
                                  step.requestedProcedureID, step.spsID};
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : "\t") + escaped(field);
    return line + "\n";
}

// One line of the file; false when it is not one this program wrote.
bool parseLine(const std::string& line, ScheduledStepKey& step, PerformedStep& performed)
{
    const std::vector<std::string> fields = split(line);
    if (fields.size() != 8)
        return false;
    std::string values[8];
    for (size_t i = 0; i < 8; ++i)
        if (!unescaped(fields[i], values[i]))
            return false;
    performed.sopInstanceUid = values[2];
    step = {values[3], values[4], values[5], values[6], values[7]};
    return stateOf(values[0], performed.state) && timeOf(values[1], performed.changed);
}

bool hasEnded(const PerformedStep& performed)
{
    return performed.state != StepState::inProgress;
}

// Writes all of text to the descriptor; false on any error.
bool writeAll(int fd, const std::string& text)
{
    size_t written = 0;
    while (written < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

PerformedSteps::PerformedSteps(const std::string& file) : file_(file)
{
    load(steps_);
}

const PerformedStep* PerformedSteps::find(const ScheduledStepKey& step) const
{
    const auto found = steps_.find(step);
    return found == steps_.end() ? nullptr : &found->second;
}

bool PerformedSteps::remember(const ScheduledStepKey& step, const PerformedStep& performed)
{
    steps_[step] = performed;
    if (mustNotWrite_)
    {
        std::cerr << "PerformedSteps::remember " << file_ << " was not set aside: the step is not saved" << std::endl;
        return false;
    }
    std::error_code ignored;
    fs::create_directories(fs::path(file_).parent_path(), ignored);
    FileLock lock(file_ + ".lock");
    // Another instance may have saved steps of its own since this one last read the file.
    Steps merged;
    if (load(merged))
        merged[step] = performed;
    else
        merged = steps_;
    if (mustNotWrite_)
        return false;
    const std::time_t oldest = std::time(nullptr) - keepEndedDays * 24 * 60 * 60;
    for (auto i = merged.begin(); i != merged.end();)
        i = hasEnded(i->second) && i->second.changed < oldest ? merged.erase(i) : std::next(i);
    if (!save(merged))
    {
        std::cerr << "PerformedSteps::remember cannot save " << file_ << ": " << std::strerror(errno)
                  << "; the step is remembered until the program ends" << std::endl;
        return false;
    }
    steps_ = merged;
    return true;
}

bool PerformedSteps::load(Steps& steps)
{
    steps.clear();
    std::error_code error;
    if (!fs::exists(file_, error) && !error)
        return true;
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    if (!in.is_open() || !std::getline(in, line))
    {
        setAside(in.is_open() && !in.bad() ? "is empty" : std::string("cannot be read: ") + std::strerror(errno));
        return false;
    }
    if (line != header)
    {
        setAside("is not a list of performed steps");
        return false;
    }
    for (int number = 2; std::getline(in, line); ++number)
    {
        ScheduledStepKey step;
        PerformedStep performed{};
        if (!parseLine(line, step, performed))
        {
            setAside("is damaged at line " + std::to_string(number));
            return false;
        }
        steps[step] = performed;
    }
    return true;
}

bool PerformedSteps::save(const Steps& steps) const
{
    std::string text = std::string(header) + "\n";
    for (const auto& [step, performed] : steps)
        text += lineOf(step, performed);
    // A crash or power cut leaves either the old file or the new one, never half of one.
    const std::string temporary = file_ + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file_.c_str()) != 0)
    {
        const int failure = written ? errno : savedErrno;
        ::unlink(temporary.c_str());
        errno = failure;
        return false;
    }
    const int folder = ::open(fs::path(file_).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void PerformedSteps::setAside(const std::string& why)
{
    std::string aside = file_ + ".damaged-" + timeText(std::time(nullptr));
    for (int copy = 2; fs::exists(aside); ++copy)
        aside = file_ + ".damaged-" + timeText(std::time(nullptr)) + "-" + std::to_string(copy);
    if (::rename(file_.c_str(), aside.c_str()) == 0)
    {
        std::cerr << "PerformedSteps " << file_ << " " << why << ": kept as " << aside
                  << ", performed steps started earlier are not known" << std::endl;
        return;
    }
    std::cerr << "PerformedSteps " << file_ << " " << why << " and cannot be set aside (" << std::strerror(errno)
              << "): performed steps are not saved" << std::endl;
    mustNotWrite_ = true;
}
