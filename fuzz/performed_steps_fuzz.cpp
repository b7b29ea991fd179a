// The performed-steps file reader on any file. For any file: no sanitizer report, and the
// steps read from it are saved and read back unchanged (but for those that ended more than
// keepEndedDays ago, which saving drops).
#include "steps/PerformedSteps.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path folder;

bool same(const PerformedStep &a, const PerformedStep &b)
{
    return a.step == b.step && a.sopInstanceUid == b.sopInstanceUid && a.state == b.state && a.changed == b.changed
           && a.started == b.started && a.server == b.server && a.patientName == b.patientName
           && a.stepDescription == b.stepDescription;
}

void removeFolder()
{
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A damaged file is reported on std::cerr at every input; the fuzzer's lines matter here.
    std::cerr.rdbuf(nullptr);
    std::string pattern = (fs::temp_directory_path() / "performed-steps-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return 1;
    folder = pattern;
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    for (const auto &entry : fs::directory_iterator(folder))
        fs::remove(entry.path());
    const fs::path file = folder / "performed-steps.tsv";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));

    PerformedSteps store(file.string());
    std::vector<PerformedStep> held;
    {
        PerformedSteps::Locked locked = store.lock();
        locked.save(); // drops what ended more than keepEndedDays ago
        held = locked.steps();
    }
    const std::vector<PerformedStep> again = store.read();
    bool unchanged = held.size() == again.size();
    for (std::size_t i = 0; unchanged && i < held.size(); ++i)
        unchanged = same(held[i], again[i]);
    if (!unchanged) {
        std::fprintf(stderr, "performed_steps_fuzz: %zu steps saved, %zu read back, not the same\n", held.size(),
                     again.size());
        std::abort();
    }
    return 0;
}
