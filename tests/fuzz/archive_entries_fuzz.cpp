// Entry names as the archive reader meets them in a real ZIP: a small archive is made from the
// input (one entry per line, stored, the UTF-8 flag from the first byte) and extracted. Nothing
// may appear outside the target folder, nothing reserved may be written, and every file
// written is the safe path of one of the names.

#include "FuzzCheck.h"
#include "kelra/archive/LibarchiveReader.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/InstallNames.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void Put16(std::string& out, unsigned v)
{
    out.push_back(char(v & 0xff));
    out.push_back(char((v >> 8) & 0xff));
}

void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// A ZIP of stored entries, each holding its own name as data.
std::string MakeZip(const std::vector<std::string>& names, bool utf8)
{
    std::string zip;
    std::string central;
    const unsigned flags = utf8 ? 0x0800 : 0;
    for (const auto& name : names) {
        const std::string& body = name;
        const std::uint32_t crc = kelra::CRC32Update(0, body.data(), body.size());
        const auto offset = static_cast<std::uint32_t>(zip.size());
        Put32(zip, 0x04034b50);
        Put16(zip, 20), Put16(zip, flags), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0x21);
        Put32(zip, crc), Put32(zip, std::uint32_t(body.size())), Put32(zip, std::uint32_t(body.size()));
        Put16(zip, unsigned(name.size())), Put16(zip, 0);
        zip += name + body;
        Put32(central, 0x02014b50);
        Put16(central, 20), Put16(central, 20), Put16(central, flags), Put16(central, 0);
        Put16(central, 0), Put16(central, 0x21);
        Put32(central, crc), Put32(central, std::uint32_t(body.size()));
        Put32(central, std::uint32_t(body.size()));
        Put16(central, unsigned(name.size())), Put16(central, 0), Put16(central, 0);
        Put16(central, 0), Put16(central, 0), Put32(central, 0), Put32(central, offset);
        central += name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(zip.size());
    zip += central;
    Put32(zip, 0x06054b50);
    Put16(zip, 0), Put16(zip, 0), Put16(zip, unsigned(names.size())), Put16(zip, unsigned(names.size()));
    Put32(zip, std::uint32_t(central.size())), Put32(zip, centralOffset), Put16(zip, 0);
    return zip;
}

const fs::path& Sandbox()
{
    return kelra::fuzz::ScratchFolder("archive");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool utf8 = data[0] & 1;
    std::string_view rest = kelra::fuzz::AsText(data + 1, size - 1);
    std::vector<std::string> names;
    while (!rest.empty() && names.size() < 4) {
        // The reader gets the name as a C string: it ends at a NUL the archive holds.
        std::string_view name = kelra::fuzz::TakeField(rest, '\n');
        name = name.substr(0, name.find('\0'));
        if (!name.empty() && name.size() < 200)
            names.emplace_back(name);
    }
    if (names.empty())
        return 0;

    const fs::path archive = Sandbox() / "input.zip";
    const fs::path base = Sandbox() / "game";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out << MakeZip(names, utf8);
    }
    bool refused = false;
    try {
        kelra::LibarchiveReader reader(kelra::LibarchiveReaderOptions{1, {}});
        reader.extractAll(archive, base, "");
    } catch (const kelra::ArchiveNameRefused&) {
        refused = true;
    } catch (const kelra::ArchiveError&) {
    }

    // Nothing beside the target folder but the archive.
    for (const auto& entry : fs::directory_iterator(Sandbox()))
        KELRA_FUZZ_CHECK(entry.path() == archive || entry.path() == base);

    bool anyReserved = false;
    std::set<fs::path> allowed;
    for (const auto& name : names) {
        // Names as the reader reads them without the flag are code page 437; only plain ASCII
        // names are compared by their bytes.
        anyReserved = anyReserved || kelra::IsReservedInstallName(name);
        fs::path relative = kelra::LibarchiveReader::SafeRelativePath(name);
        for (; !relative.empty(); relative = relative.parent_path())
            allowed.insert(relative);
    }
    bool ascii = true;
    for (const auto& name : names)
        for (const char c : name)
            ascii = ascii && static_cast<unsigned char>(c) < 128;
    if (ascii && anyReserved)
        KELRA_FUZZ_CHECK(refused);
    if (fs::exists(base)) {
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            KELRA_FUZZ_CHECK(!refused);
            KELRA_FUZZ_CHECK(!entry.is_symlink());
            const fs::path relative = entry.path().lexically_relative(base);
            if (ascii)
                KELRA_FUZZ_CHECK(allowed.count(relative) == 1);
        }
        fs::remove_all(base);
    }
    return 0;
}
