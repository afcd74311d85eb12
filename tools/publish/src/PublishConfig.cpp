/*
 * Reads the publishing configuration, a text of "Key = Value" lines, into a PublishConfig. Each
 * line is trimmed, split and matched against the known keys; an unknown key or a malformed value
 * throws a PublishError with the file and line number. Keys left out keep the defaults of
 * PublishConfig. The settings file is opened only after the last line, so the order of the keys
 * does not affect where the password comes from.
 */
#include "kelra/common/Settings.h"
#include "kelra/common/Text.h"
#include "kelra/publish/Publisher.h"

#include <charconv>
#include <fstream>

namespace kelra::publish {

namespace {

std::vector<std::string> splitList(const std::string& value)
{
    std::vector<std::string> out;
    std::string::size_type start = 0;
    // The bound includes size() because a trailing comma puts start exactly there: "a,b," makes
    // one more pass, whose empty item is dropped. Blank items in the middle are dropped too.
    while (start <= value.size()) {
        const auto comma = value.find(',', start);
        const auto end = comma == std::string::npos ? value.size() : comma;
        std::string item = Trim(std::string_view(value).substr(start, end - start));
        if (!item.empty())
            out.push_back(std::move(item));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

std::filesystem::path fromConfig(const std::filesystem::path& configFolder, const std::string& v)
{
    // Absolute paths pass unchanged; others are joined to the configuration's folder, so the
    // result does not depend on where that file was named from.
    const std::filesystem::path p(v);
    return p.is_absolute() ? p : configFolder / p;
}

} // namespace

PublishConfig LoadPublishConfig(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw PublishError(file.string() + ": cannot be read");
    // A bare file name has no parent path, and "." stands in for it.
    const auto folder =
        file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();

    PublishConfig c;
    std::string settingsFile;
    bool passwordGiven = false;
    std::string line;
    int number = 0;
    // Captures number by reference, so the message carries the line being read at the time of the
    // call, as in "publish.conf:12: ...".
    auto bad = [&](const std::string& what) {
        throw PublishError(file.string() + ":" + std::to_string(number) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++number;
        const std::string t = Trim(line);
        // Section headers are skipped like comments, so they do not group anything. Comment signs
        // count only at the start of a line; after a value they are part of it.
        if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[')
            continue;
        // Splits at the first "=", so a value may contain further ones, as a password or a URL
        // might.
        const auto eq = t.find('=');
        if (eq == std::string::npos)
            bad("expected \"Key = Value\"");
        const std::string key = Trim(std::string_view(t).substr(0, eq));
        const std::string value = Trim(std::string_view(t).substr(eq + 1));
        if (key == "Game") {
            c.gameFolder = fromConfig(folder, value);
        } else if (key == "Output") {
            c.outputFolder = fromConfig(folder, value);
        } else if (key == "BaseUrl") {
            c.baseUrl = value;
        } else if (key == "FilesBaseUrl") {
            c.filesBaseUrl = value;
        } else if (key == "Settings") {
            settingsFile = value;
        } else if (key == "ArchivePassword") {
            c.archivePassword = value;
            // Recorded apart from the value, so that a password line left empty on purpose still
            // wins over the settings file.
            passwordGiven = true;
        } else if (key == "Pack") {
            // Appends, so repeated Pack lines add up, as Exclude lines do; for single values the
            // last line wins.
            for (auto& item : splitList(value))
                c.packFolders.push_back(std::move(item));
        } else if (key == "Exclude") {
            for (auto& item : splitList(value))
                c.exclude.push_back(std::move(item));
        } else if (key == "Launcher") {
            c.launcherExecutable = fromConfig(folder, value);
        } else if (key == "LastVersion") {
            c.lastVersion = value;
        } else if (key == "CurrentVersion") {
            c.currentVersion = value;
        } else if (key == "Active") {
            if (value == "1" || value == "yes" || value == "true")
                c.active = true;
            else if (value == "0" || value == "no" || value == "false")
                c.active = false;
            else
                bad("Active must be yes or no");
        } else if (key == "Encryption") {
            if (value == "aes256")
                c.encryption = Encryption::Aes256;
            else if (value == "aes128")
                c.encryption = Encryption::Aes128;
            else if (value == "zipcrypto")
                c.encryption = Encryption::ZipCrypto;
            else
                bad("Encryption must be aes256, aes128 or zipcrypto");
        } else if (key == "ChunkFromBytes") {
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), c.chunkFromBytes);
            // Requires the number to fill the whole value: "1M" stops at the M and is refused. 0
            // is accepted and turns chunks off.
            if (ec != std::errc() || end != value.data() + value.size())
                bad("ChunkFromBytes must be a whole number");
        } else {
            bad("unknown key \"" + key + "\"");
        }
    }
    if (!passwordGiven && !settingsFile.empty()) {
        const auto path = fromConfig(folder, settingsFile);
        // Checked here so that a missing file is reported with its resolved path, which shows the
        // folder it was looked for in.
        if (!std::filesystem::is_regular_file(path))
            throw PublishError(path.string() + ": settings file not found");
        c.archivePassword = LoadSettings(path).archivePassword;
    }
    return c;
}

} // namespace kelra::publish
