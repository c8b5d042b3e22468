// libFuzzer's entry points. Besides its own flags, each fuzzer takes --seeds=FOLDER, and writes its seeds there first.
#include "fuzz/support/target.h"

#include <zyt/logging.h>
#include <zyt/zyt.h>

#include <filesystem>
#include <fstream>

namespace {

void writeSeeds(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    int number = 0;
    for (const zyt::fuzz::Seed& seed : zyt::fuzz::seeds()) {
        std::ofstream file(folder / ("seed-" + std::to_string(++number)), std::ios::binary);
        file.write(seed.bytes.data(), std::ssize(seed.bytes));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The lines are still composed, since they quote what the peer has sent.
    zyt_setlogflags(zyt_logging::LOGFLAG_NO_TIME | zyt_logging::LOGFLAG_NO_THREADNAME);
    if (!std::getenv("ZYT_FUZZ_LOG"))
        zyt_setloghandler(nullptr, [](void*, int, const char*, int, const char*, const char*) {});

    constexpr std::string_view FLAG = "--seeds=";
    for (const std::string_view argument : std::span(*argv, *argc)) {
        if (argument.starts_with(FLAG))
            writeSeeds(argument.substr(FLAG.size()));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zyt::fuzz::run(zyt::fuzz::Input({reinterpret_cast<const char*>(data), size}));
    return 0;
}
