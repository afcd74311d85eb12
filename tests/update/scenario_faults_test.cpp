// The update sequence against servers, disks and installations that misbehave: each fault
// ends its item or its step as a failure the run reports (or is repaired like any wrong
// file), never hangs or exhausts the launcher, and leaves the installation as it was
// wherever an item failed.
#include "ScenarioRig.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/StatusTexts.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kelra;
using namespace kelra::test;
using kelra::update::UpdateEnd;
namespace fs = std::filesystem;

namespace {

std::string info(std::string_view text)
{
    return update::ProgressInfoScript(text);
}

// Matches a whole script, not a part of one, so a script that merely includes the wanted text does
// not count.
bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

const std::string kPlay(update::kPlayGameStatusScript);


// Lowers the file size limit of this process while it lives; writes beyond it fail with
// EFBIG instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // SIGXFSZ is ignored before the limit drops: its default action ends the process, so a
        // write landing between the two steps in the other order could kill the test run.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lower = m_old;
        // Only the soft limit moves. The hard limit stays as read, so the destructor can raise the
        // soft one again without privileges.
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit()
    {
        // Undone in reverse: the limit goes back up before the signal gets its old handler.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// A folder this process cannot write. Permission bits do not bind the superuser, so then the
// process takes another effective user for the run.
class UnwritableFolder
{
public:
    explicit UnwritableFolder(const fs::path& folder) : m_folder(folder)
    {
        // The mode changes while the process still has its first identity; after the switch below
        // it might no longer own the folder and could not change it.
        fs::permissions(folder,
                        fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
        if (geteuid() == 0) {
            m_wasRoot = true;
            // seteuid changes the effective user alone. The real user stays root, which is what
            // lets the destructor switch back.
            if (seteuid(65534) != 0)
                throw std::runtime_error("cannot take another user");
        }
    }
    ~UnwritableFolder()
    {
        // Root comes back before the permissions are touched. If it cannot, the process aborts: a
        // destructor should not throw, and later tests would otherwise run as the wrong user.
        if (m_wasRoot && seteuid(0) != 0)
            std::abort();
        // Adds the owner's bits to the read and execute bits set above, so 0555 becomes 0755; the
        // folder's earlier mode is not remembered.
        fs::permissions(m_folder, fs::perms::owner_all, fs::perm_options::add);
    }

private:
    fs::path m_folder;
    bool m_wasRoot = false;
};

} // namespace

// Each row damages the answer for one listed file in its own way, and all must end alike:
// Incomplete, the old file untouched, one log line and no play script.
TEST(ScenarioFaults, AFailedItemLeavesTheInstallationAsItWas)
{
    // Four times the 64 KiB limit of the disk-full row, so that write fails part way. Being a
    // const integer with a constant value, it can also be used in the lambdas that capture
    // nothing.
    const std::int64_t size = 256 * 1024;
    const std::string body = GeneratedBody(size);
    struct Case
    {
        const char* name;
        // Takes the rig because an answer may need the server's URL, as the redirect does, and
        // each row's rig is built only inside the loop.
        std::function<HttpResponse(ScenarioRig&)> answer;
        std::chrono::seconds stall{30};
        bool diskFull = false;
    };
    // The two slow rows shorten the stall time to 2 seconds. At a byte a second, the 258,048 bytes
    // left after the first 4096 would take almost three days. The wrong content is as long as the
    // listed body, so its length gives nothing away and the CRC has to catch it.
    const Case cases[] = {
        {"404", [](ScenarioRig&) { return HttpResponse::withStatus(404); }},
        {"500", [](ScenarioRig&) { return HttpResponse::withStatus(500); }},
        {"redirect",
         [](ScenarioRig& r) { return HttpResponse::redirect(r.server.url("/f/good")); }},
        {"reset mid-body",
         [&](ScenarioRig&) { return HttpResponse::text(body).resetAfter(size / 2); }},
        {"short body",
         [&](ScenarioRig&) { return HttpResponse::text(body).shortBody(size - 1000); }},
        {"stall", [&](ScenarioRig&) { return HttpResponse::text(body).stallAfter(4096); },
         std::chrono::seconds(2)},
        {"a byte a second", [&](ScenarioRig&) { return HttpResponse::text(body).dripAfter(4096); },
         std::chrono::seconds(2)},
        {"wrong content",
         [](ScenarioRig&) { return HttpResponse::text(GeneratedBody(size - 1) + "!"); }},
        {"disk full", [&](ScenarioRig&) { return HttpResponse::text(body); },
         std::chrono::seconds(30), true},
    };
    for (const auto& c : cases) {
        ScenarioRig rig(c.stall);
        // Its CRC differs from the listed one, so the run has to ask for the file and meet the
        // fault.
        rig.dir.write("data/big.bin", "the old file");
        rig.list("files.ini", rig.server.url("/f/big") + "|data/big.bin|b=" + Crc(body) + "\r\n");
        // The redirect's target holds the right bytes: following it would repair the file and fail
        // the row's expectations.
        rig.server.route("/f/good", HttpResponse::text(body));
        rig.server.route("/f/big", c.answer(rig));
        const auto before = rig.dir.snapshot();
        UpdateEnd end;
        {
            // Optional, so that just the disk-full row lowers the limit, and scoped, so that the
            // limit is lifted before the checks below.
            std::optional<FileSizeLimit> limit;
            if (c.diskFull)
                limit.emplace(64 * 1024);
            end = rig.run();
        }
        EXPECT_EQ(end, UpdateEnd::Incomplete) << c.name;
        EXPECT_EQ(rig.dir.snapshot(), before) << c.name;
        EXPECT_EQ(rig.logLines, (std::vector<std::string>{
                                    "Houve uma falha na atualização do arquivo: data/big.bin"}))
            << c.name;
        const auto scripts = rig.page.scripts();
        EXPECT_FALSE(contains(scripts, kPlay)) << c.name;
        EXPECT_EQ(scripts.back(), info(update::IncompleteText(1, 1))) << c.name;
    }
}

TEST(ScenarioFaults, ATargetFolderThatCannotBeWrittenStopsTheSequence)
{
    ScenarioRig rig;
    rig.dir.write("locked/a.bin", "the old file");
    // b.bin could be written and is listed second: that it is not fetched either shows the whole
    // sequence stopping, not one item failing.
    rig.list("files.ini", rig.server.url("/f/a") + "|locked/a.bin|a=" + Crc("new") + "\r\n" +
                              rig.server.url("/f/b") + "|b.bin|b=" + Crc("bee") + "\r\n");
    rig.server.route("/f/a", HttpResponse::text("new"));
    rig.server.route("/f/b", HttpResponse::text("bee"));
    const auto before = rig.dir.snapshot();
    UpdateEnd end;
    {
        // Locked for the run alone; the snapshot below is taken with the process's own user and
        // the folder open again.
        UnwritableFolder locked(rig.dir / "locked");
        end = rig.run();
    }
    EXPECT_EQ(end, UpdateEnd::Stopped);
    EXPECT_EQ(rig.dir.snapshot(), before);
    EXPECT_EQ(rig.logLines, (std::vector<std::string>{
                                "Houve uma falha na atualização do arquivo: locked/a.bin"}));
    EXPECT_TRUE(rig.downloadPaths().empty());
    EXPECT_FALSE(contains(rig.page.scripts(), kPlay));
}

namespace {

// Leaves a Unix socket's name at path, as a program that ended without removing it does.
void MakeSocketFile(const fs::path& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = path.string();
    // Strictly less, which leaves room for the terminating zero that the zeroed address supplies.
    ASSERT_LT(name.size(), sizeof addr.sun_path);
    std::copy(name.begin(), name.end(), addr.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Binding is what creates the name on the disk, and closing the descriptor does not remove it.
    // The result is kept so that the descriptor is closed before a failed assertion can return.
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
    ASSERT_EQ(bound, 0);
}

bool IsExecutable(const fs::path& path)
{
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

} // namespace

TEST(ScenarioFaults, HostileListsAndStrangeFilesNeverHoldTheRun)
{
    struct Case
    {
        const char* name;
        std::function<void(ScenarioRig&)> arrange;
        UpdateEnd end;
        std::vector<std::string> log;
        std::function<void(ScenarioRig&)> check;
        std::chrono::seconds stall{30};
    };
    // A day back, so a rewrite of the file would show as a newer time.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    const auto catalogue = [](ScenarioRig& r, const char* local) {
        r.list("files.ini", r.server.url("/f/a") + "|" + local + "|a=" + Crc("new") + "\r\n");
        r.server.route("/f/a", HttpResponse::text("new"));
    };
    // The thing in the way was never opened: the catalogue's file took its name.
    const auto replacedBy = [](const char* local) {
        // The returned check outlives this call, so it holds the pointer by value; the callers
        // pass string literals, which last.
        return [local](ScenarioRig& r) {
            // Asked separately because is_regular_file follows links and would accept a link to a
            // regular file.
            EXPECT_FALSE(fs::is_symlink(r.dir / local));
            EXPECT_TRUE(fs::is_regular_file(r.dir / local));
            EXPECT_EQ(r.dir.read(local), "new");
        };
    };
    const auto updaterImage = [](ScenarioRig& r) {
        const auto image = r.updater.bytes();
        return std::string(image.begin(), image.end());
    };
    const std::vector<Case> cases = {
        // The default limit, 64 MiB, and a server that never says how long the list is.
        {"a catalogue over the size limit",
         [](ScenarioRig& r) {
             // One byte over the limit: 67,108,865. With no Content-Length, the excess shows only
             // as the bytes arrive.
             r.server.route(ScenarioRig::listPath("files.ini"),
                            HttpResponse::generated((64 << 20) + 1).withoutContentLength());
         },
         UpdateEnd::Incomplete,
         {update::CheckFailureLine(5)},
         [](ScenarioRig& r) { EXPECT_EQ(r.page.scripts().back(), info(update::UncheckedText())); }},
        {"a folder list dripped a byte a second",
         [](ScenarioRig& r) {
             // At a byte a second, 60,000 bytes would take over 16 hours; the row's 2-second stall
             // time has to end it.
             r.server.route(ScenarioRig::listPath("folders.ini"),
                            HttpResponse::text(std::string(60000, 'd')).dripAfter(0));
         },
         UpdateEnd::Stopped,
         {update::CheckFailureLine(2)},
         [](ScenarioRig& r) { EXPECT_TRUE(r.downloadPaths().empty()); },
         std::chrono::seconds(2)},
        {"a FIFO at a catalogue path",
         [&](ScenarioRig& r) {
             fs::create_directories(r.dir / "data");
             // Opening a FIFO to read normally blocks until a writer comes, and none does here.
             ASSERT_EQ(::mkfifo((r.dir / "data/a.bin").c_str(), 0644), 0);
             catalogue(r, "data/a.bin");
         },
         UpdateEnd::UpToDate, {}, replacedBy("data/a.bin")},
        {"a link to a device at a catalogue path",
         [&](ScenarioRig& r) {
             // /dev/zero has no end, so reading it through the link to compute a CRC would never
             // finish.
             fs::create_symlink("/dev/zero", r.dir / "a.bin");
             catalogue(r, "a.bin");
         },
         UpdateEnd::UpToDate, {}, replacedBy("a.bin")},
        {"a socket at a catalogue path",
         [&](ScenarioRig& r) {
             MakeSocketFile(r.dir / "a.bin");
             catalogue(r, "a.bin");
         },
         UpdateEnd::UpToDate, {}, replacedBy("a.bin")},
        // Right bytes, no execute bit: the bit is put back, the file is not rewritten.
        {"an updater that cannot be run",
         [&](ScenarioRig& r) {
             fs::permissions(r.dir / "ZulLauncher", fs::perms::owner_read | fs::perms::owner_write,
                             fs::perm_options::replace);
             fs::last_write_time(r.dir / "ZulLauncher", old);
         },
         UpdateEnd::UpToDate, {},
         [&](ScenarioRig& r) {
             EXPECT_TRUE(IsExecutable(r.dir / "ZulLauncher"));
             EXPECT_EQ(fs::last_write_time(r.dir / "ZulLauncher"), old);
             EXPECT_EQ(r.dir.read("ZulLauncher"), updaterImage(r));
         }},
        {"a FIFO where the updater belongs",
         [](ScenarioRig& r) {
             // mkfifo fails on a name that exists, so the rig's updater goes first.
             fs::remove(r.dir / "ZulLauncher");
             // Created with execute bits, so a look at the permissions alone would not show that
             // this is no program.
             ASSERT_EQ(::mkfifo((r.dir / "ZulLauncher").c_str(), 0755), 0);
         },
         UpdateEnd::UpToDate, {},
         [&](ScenarioRig& r) {
             EXPECT_TRUE(fs::is_regular_file(r.dir / "ZulLauncher"));
             EXPECT_TRUE(IsExecutable(r.dir / "ZulLauncher"));
             EXPECT_EQ(r.dir.read("ZulLauncher"), updaterImage(r));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioRig rig(c.stall);
        c.arrange(rig);
        EXPECT_EQ(rig.run(), c.end);
        EXPECT_EQ(rig.logLines, c.log);
        // Checked both ways: the play script must appear after UpToDate and must be absent after
        // any other end.
        EXPECT_EQ(contains(rig.page.scripts(), kPlay), c.end == UpdateEnd::UpToDate);
        c.check(rig);
    }
}
