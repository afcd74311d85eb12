// Faults under wine64: a server that fails, an archive that cannot be unpacked or that tries
// to leave its folder (also through a Windows drive or stream name), a file another process
// has in use. kelra2update.exe leaves the
// installation as it was and ends with the Linux kelra2update's exit status and error-log
// lines for the same case.
#include "ArchiveTools.h"
#include "TwinUpdate.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/StatusTexts.h"
#include "kelra/core/update/UpdateEngine.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/Wine.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using namespace kelra;
using namespace kelra::test;
namespace fs = std::filesystem;

namespace {

const std::string kPassword = "Senha-\xc3\x87ora\xc3\xa7\xc3\xa3o!2";

void Put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

// A ZIP archive of stored entries under exactly the names given; the archive tools clean up
// names that leave their folder, a hostile server does not.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string body, directory;
    for (const auto& [name, data] : entries) {
        const std::uint32_t crc =
            CRC32Update(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu;
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto offset = static_cast<std::uint32_t>(body.size());
        const auto header = [&](std::string& out) {
            Put16(out, 0);    // flags
            Put16(out, 0);    // stored
            Put16(out, 0);    // time
            Put16(out, 0x21); // 1 January 1980
            Put32(out, crc);
            Put32(out, size);
            Put32(out, size);
            Put16(out, static_cast<std::uint32_t>(name.size()));
            Put16(out, 0); // extra field
        };
        Put32(body, 0x04034b50);
        Put16(body, 20);
        header(body);
        body += name + data;
        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        Put16(directory, 20);
        header(directory);
        Put16(directory, 0); // comment
        Put16(directory, 0); // disk
        Put16(directory, 0); // internal attributes
        Put32(directory, 0); // external attributes
        Put32(directory, offset);
        directory += name;
    }
    std::string end;
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<std::uint32_t>(entries.size()));
    Put16(end, static_cast<std::uint32_t>(entries.size()));
    Put32(end, static_cast<std::uint32_t>(directory.size()));
    Put32(end, static_cast<std::uint32_t>(body.size()));
    Put16(end, 0);
    return body + directory + end;
}

// How another process has the installation's data/big.bin in use during the Windows run.
enum class InUse {
    No,
    // Opened with no sharing at all. The Linux run meets a file it may not read.
    NoSharing,
    // Others may read it, not replace it. Linux has no such lock: Windows only.
    ReadSharing,
};

struct Case
{
    const char* name;
    std::function<void(HttpServer&, const TempDir& work)> serve;
    std::string catalogue; // files.ini after the base URL is put in for "@"
    int exitCode;
    std::vector<std::string> log;
    int stallSeconds = 10;
    InUse inUse = InUse::No;
};

std::string WithBase(const std::string& text, const std::string& base)
{
    std::string out;
    for (const char c : text)
        out += c == '@' ? base : std::string(1, c);
    return out;
}

// Lets the Linux run meet data/big.bin as a file it may not read: the superuser reads every
// file, so the Linux tool then runs as another user, owning the installation.
std::vector<std::string> UnreadableForTheLinuxRun(const TwinInstallations& twins,
                                                  const fs::path& root)
{
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    const fs::path folder = twins.folder(Side::Linux);
    for (fs::path p = folder; p != root; p = p.parent_path())
        fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    if (::chown(folder.c_str(), 65534, 65534) != 0)
        throw std::runtime_error("chown failed");
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (::chown(e.path().c_str(), 65534, 65534) != 0)
            throw std::runtime_error("chown failed");
    fs::permissions(folder / "data/big.bin", fs::perms::none, fs::perm_options::replace);
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
}

} // namespace

TEST(WineFaults, AFailedItemLeavesTheInstallationAsItWasWithTheLinuxLinesAndStatus)
{
    const std::int64_t size = 256 * 1024;
    const std::string body = GeneratedBody(size);
    const std::string plain = "@/f/big|data/big.bin|b=" + Crc(body) + "\r\n";
    const std::string archive = "@/f/game.zul|maps/level.map|g=" + Crc("new level\n") + "\r\n";
    const std::string downloadFailed = "Houve uma falha na atualização do arquivo: data/big.bin";
    const std::string unpackFailed =
        "Houve uma falha ao descompactar o arquivo!: maps/level.map.zuldata";
    const auto zipped = [](ZipKind kind, const std::string& password, bool damage) {
        return [=](HttpServer& server, const TempDir& work) {
            WriteFile((fs::create_directories(work / "tree/maps"), work / "tree/maps/level.map"),
                      "new level\n");
            MakeZip(kind, work / "tree", work / "game.zip", Utf8ToCp1252(password));
            if (damage) {
                const std::string bytes = ReadFile(work / "game.zip");
                WriteFile(work / "game.zip", bytes.substr(0, bytes.size() / 2));
            }
            server.route("/f/game.zul", HttpResponse::fromFile(work / "game.zip"));
        };
    };
    const auto hostile = [](std::function<std::string(const TempDir&)> name) {
        return [=](HttpServer& server, const TempDir& work) {
            server.route("/f/game.zul",
                         HttpResponse::text(StoredZip({{name(work), "escaped\n"}})));
        };
    };
    const auto serveBody = [&](std::function<HttpResponse()> answer) {
        return [=](HttpServer& server, const TempDir&) { server.route("/f/big", answer()); };
    };
    const Case cases[] = {
        {"404", serveBody([] { return HttpResponse::withStatus(404); }), plain, 2,
         {downloadFailed}},
        {"reset mid-body", serveBody([&] { return HttpResponse::text(body).resetAfter(size / 2); }),
         plain, 2, {downloadFailed}},
        {"stall", serveBody([&] { return HttpResponse::text(body).stallAfter(4096); }), plain, 2,
         {downloadFailed}, 2},
        {"damaged archive", zipped(ZipKind::InfoZipTraditional, kPassword, true), archive, 2,
         {unpackFailed}},
        {"wrong password, traditional",
         zipped(ZipKind::InfoZipTraditional, "not the password", false), archive, 2,
         {unpackFailed}},
        {"wrong password, AES", zipped(ZipKind::SevenZipAes, "not the password", false), archive,
         2, {unpackFailed}},
        // The entry is refused and the rest of the archive installed, as an entry that is not
        // there: the run ends up to date, and the next one fetches the archive again.
        {"an entry named ../x", hostile([](const TempDir&) { return "../../escaped.txt"; }),
         archive, 0, {}},
        {"an absolute entry name",
         hostile([](const TempDir& work) { return (work / "outside/escaped.txt").string(); }),
         archive, 0, {}},
        // Windows names: a drive letter in a later part makes the joined path leave the
        // installation on Windows (there "C:" replaces what it is joined to), a colon after a
        // name opens a stream of the file. Such an archive is refused whole on both systems.
        {"an entry with a drive letter in a later part",
         hostile([](const TempDir&) { return "maps/C:/escaped.txt"; }), archive, 2,
         {unpackFailed, "An entry of the archive is named \"maps/C:/escaped.txt\", which on "
                        "Windows is a drive or a file's stream"}},
        {"an entry relative to a drive's folder", hostile([](const TempDir&) { return "c:x.txt"; }),
         archive, 2,
         {unpackFailed, "An entry of the archive is named \"c:x.txt\", which on Windows is a "
                        "drive or a file's stream"}},
        {"an entry naming a stream", hostile([](const TempDir&) { return "maps/level.map:x"; }),
         archive, 2,
         {unpackFailed, "An entry of the archive is named \"maps/level.map:x\", which on Windows "
                        "is a drive or a file's stream"}},
        {"a list path with a drive letter in a later part",
         serveBody([&] { return HttpResponse::text(body); }),
         "@/f/big|data/C:/big.bin|b=" + Crc(body) + "\r\n", 1,
         {"Houve uma falha na atualização do arquivo: data/C:/big.bin"}},
        {"a file in use, no sharing", serveBody([&] { return HttpResponse::text(body); }), plain, 2,
         {update::CheckFailureLine(8)}, 10, InUse::NoSharing},
        {"a file in use, read sharing", serveBody([&] { return HttpResponse::text(body); }), plain,
         2, {downloadFailed}, 10, InUse::ReadSharing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        HttpServer server;
        c.serve(server, work);
        const auto list = [&](const std::string& name, std::string text) {
            server.route(std::string(kListFolder) + name, HttpResponse::text(std::move(text)));
        };
        list("active.ini", "1");
        list("zullauncher.ini", server.url("/dl/kelra2launcher") + "|" +
                                    Crc(TwinInstallations::kLauncher) + "\r\n");
        list("folders.ini", "");
        list("files.ini", WithBase(c.catalogue, server.baseUrl()));
        list("current_version.ini", "Version=2.0.7\r\n");
        TwinInstallations twins;
        twins.settings(server.baseUrl(), kPassword, c.stallSeconds);
        twins.placeUpdaters();
        twins.write("data/big.bin", "the old file");
        twins.write("maps/level.map", "old level\n");
        const auto outside = Tree(work.path(), false);
        const auto before = twins.snapshot(Side::Windows);
        const auto beforeLinux = twins.snapshot(Side::Linux);

        std::optional<UpdateRun> onLinux;
        if (c.inUse != InUse::ReadSharing) {
            std::vector<std::string> asOther;
            if (c.inUse == InUse::NoSharing)
                asOther = UnreadableForTheLinuxRun(twins, twins.root());
            onLinux = twins.run(Side::Linux, asOther);
            ASSERT_TRUE(onLinux->exited) << onLinux->errors;
            EXPECT_EQ(onLinux->exitCode, c.exitCode) << onLinux->errors;
            EXPECT_EQ(onLinux->logLines, c.log);
            const auto afterLinux = twins.snapshot(Side::Linux);
            EXPECT_TRUE(afterLinux == beforeLinux) << TreeDifferences(afterLinux, beforeLinux);
        }

        std::unique_ptr<ChildProcess> holder;
        if (c.inUse != InUse::No) {
            WineRun hold;
            hold.program = Win64BuildFile("tests/windows/tools/kelra_hold_file.exe");
            hold.args = {WindowsPath(twins.folder(Side::Windows) / "data/big.bin")};
            if (c.inUse == InUse::ReadSharing)
                hold.args.push_back("read");
            hold.inputPipe = true;
            holder = StartUnderWine(hold);
            std::string line = holder->readLine(std::chrono::seconds(300));
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            ASSERT_EQ(line, "holding");
        }
        const auto onWindows = twins.run(Side::Windows);
        if (holder) {
            holder->closeInput();
            const auto held = holder->wait(std::chrono::seconds(60));
            EXPECT_TRUE(held.exited && held.exitCode == 0);
        }
        ASSERT_TRUE(onWindows.exited) << onWindows.errors;
        EXPECT_EQ(onWindows.exitCode, c.exitCode) << onWindows.errors;
        EXPECT_EQ(onWindows.logLines, c.log) << onWindows.errors;
        const auto after = twins.snapshot(Side::Windows);
        EXPECT_TRUE(after == before) << TreeDifferences(after, before);
        if (onLinux) {
            const auto windowsCalls = StablePageCalls(onWindows.lines);
            const auto linuxCalls = StablePageCalls(onLinux->lines);
            EXPECT_TRUE(windowsCalls == linuxCalls) << LineDifferences(windowsCalls, linuxCalls);
        }
        const std::string lastLine =
            c.exitCode == 0 ? std::string(update::kPlayGameStatusScript)
            : c.log == std::vector<std::string>{update::CheckFailureLine(8)}
                ? update::ProgressInfoScript(update::UncheckedText())
                : update::ProgressInfoScript(update::IncompleteText(1, 1));
        ASSERT_FALSE(onWindows.lines.empty());
        EXPECT_EQ(onWindows.lines.back(), lastLine);
        // Nothing landed beside the installations or anywhere else in the test's folders.
        EXPECT_EQ(Tree(work.path(), false), outside);
        for (const auto side : {Side::Linux, Side::Windows})
            EXPECT_FALSE(fs::exists(twins.folder(side).parent_path().parent_path() / "escaped.txt"));
    }
}
