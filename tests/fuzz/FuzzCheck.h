#pragma once
// A failed invariant in a fuzz target: libFuzzer takes the abort as a finding and keeps the
// input that caused it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#define KELRA_FUZZ_CHECK(condition)                                                          \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__,   \
                         __LINE__);                                                          \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace kelra::fuzz {

// A folder of the fuzzing process's own, made at the first call and removed when the run ends
// (libFuzzer ends a run that found nothing through exit()).
inline const std::filesystem::path& ScratchFolder(const char* name)
{
    static const std::filesystem::path folder = [name] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string("kelra-fuzz-") + name + "-XXXXXX"))
                .string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        // A plain array, not the path: the path is destroyed before this runs.
        static char made[4096];
        std::snprintf(made, sizeof made, "%s", pattern.c_str());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// Splits off the text before the first `separator` (all of it when there is none).
inline std::string_view TakeField(std::string_view& text, char separator = '\x1f')
{
    const auto at = text.find(separator);
    const std::string_view field = text.substr(0, at);
    text.remove_prefix(at == std::string_view::npos ? text.size() : at + 1);
    return field;
}

} // namespace kelra::fuzz
