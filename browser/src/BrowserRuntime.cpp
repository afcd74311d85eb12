/*
 * Writes the files embedded in the program below a base folder, by default the executable's. A
 * file that already exists is left alone, so repeated calls only fill in what is missing. The
 * first file that cannot be written ends the run with an exception, and files written before it
 * stay.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <kelra/browser/BrowserRuntime.h>
#include <kelra/common/ExePath.h>
#include <stdexcept>
#include <system_error>

namespace kelra::embedded {
std::span<const unsigned char> browser_cursor_js();
std::span<const unsigned char> browser_first_run();
std::span<const unsigned char> browser_preferences();
} // namespace kelra::embedded

namespace kelra::browser {

const std::vector<RuntimeFile>& BrowserRuntimeFiles()
{
    static const std::vector<RuntimeFile> files{
        {kCursorScriptFile, embedded::browser_cursor_js()},
        {"launcher/profile/First Run", embedded::browser_first_run()},
        {"launcher/profile/Default/Preferences", embedded::browser_preferences()},
    };
    return files;
}

} // namespace kelra::browser

namespace kelra {

void DeployBrowserRuntime()
{
    DeployBrowserRuntime(ExecutableFolder());
}

void DeployBrowserRuntime(const std::filesystem::path& base)
{
    namespace fs = std::filesystem;
    for (const auto& file : browser::BrowserRuntimeFiles()) {
        fs::path target = base / fs::path(file.target);
        std::error_code ec;
        // An error in this check counts as missing, so the write below is tried and reports the
        // problem.
        if (fs::exists(target, ec))
            continue; // never compared, never rewritten
        // Folders one level at a time; a folder that cannot be made shows as the write failing.
        fs::path folder;
        // For launcher/profile/First Run this makes launcher, then launcher/profile. The base
        // folder itself is not created and has to exist.
        for (const auto& part : fs::path(file.target).parent_path()) {
            folder /= part;
            if (!fs::is_directory(base / folder, ec))
                fs::create_directory(base / folder, ec);
        }
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (out)
            out.write(reinterpret_cast<const char*>(file.content.data()),
                      static_cast<std::streamsize>(file.content.size()));
        // Closing flushes the buffer, so a late write error, such as a full disk, is seen by the
        // test below.
        if (out)
            out.close();
        if (!out) {
            int err = errno;
            throw std::runtime_error(
                "Cannot write the browser runtime file \"" + target.string() + "\"" +
                (err ? std::string(": ") + std::strerror(err) : std::string()));
        }
    }
}

} // namespace kelra
