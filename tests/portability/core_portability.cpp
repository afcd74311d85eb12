// Touches the portable core so the cross build links every module it has.
#include "kelra/common/AtomicFile.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ErrorLog.h"
#include "kelra/common/Settings.h"
#include "kelra/common/Text.h"
#include "kelra/common/Thread.h"
#include "kelra/options/OptionsModel.h"

#include <cstdio>

int main()
{
    const char digits[] = "123456789";
    // The register starts as all ones and is inverted at the end. The length is 9 because the
    // array also holds a terminating zero.
    const auto crc = ~kelra::CRC32Update(0xFFFFFFFFu, digits, 9);
    std::printf("%s %s\n", kelra::CrcText(crc).c_str(), kelra::Trim("  x ").c_str());
    kelra::TThread::Synchronize([] {});
    (void)kelra::LoadDeploymentSettings();
    kelra::options::OptionsModel options;
    options.FillResolutions({{800, 600}});
    (void)options.SaveOptions(kelra::options::LauncherConfig(".", {800, 600}));
    // Taking the address makes the linker resolve the function without writing a file, and the
    // typed pointer stops compiling if the signature changes.
    void (*replace)(const std::filesystem::path&, std::string_view) = &kelra::WriteFileAtomically;
    (void)replace;
    void (*commit)(const std::filesystem::path&, const std::filesystem::path&, kelra::Durability) =
        &kelra::ReplaceFile;
    (void)commit;
    (void)&kelra::MoveFileDurably;
    (void)&kelra::RemoveFileDurably;
    // An empty log line turns into a failing exit code.
    return kelra::FormatErrorLogLine("x").empty() ? 1 : 0;
}
