/*
 * Gives a test its own system bus and polkitd, an extra user account, and a rule that answers
 * pkexec without a prompt. EnterPrivateMounts() has to succeed first, because the constructor
 * mounts its prepared files over system paths such as /etc/passwd and /run/dbus. It then starts
 * the bus, then polkitd, and returns once polkitd answers. Programs run as the extra user through
 * the runAsUser() prefix, and the destructor stops the daemons before it lifts the mounts.
 */
#include "PolkitSession.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <pwd.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace kelra::test {

namespace fs = std::filesystem;

namespace {

// A bus of the system kind that lets everyone talk to everyone: the policies under test are
// polkit's, not the bus's.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Relies on the file ending in a newline; otherwise the new entry would run into the last one.
void appendLine(const fs::path& file, const std::string& line)
{
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << line << "\n";
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

// The first user id from 23456 on that no account has.
uid_t freeUid()
{
    // Tries 23456 to 59999: if 23456 and 23457 are taken, the result is 23458.
    for (uid_t uid = 23456; uid < 60000; ++uid) {
        if (!::getpwuid(uid))
            return uid;
    }
    throw std::runtime_error("no free user id");
}

} // namespace

// Sets why only when it returns false. unshare() acts on the calling thread, and processes started
// from it later inherit the new view, so call it before starting anything that should see the
// mounts.
bool EnterPrivateMounts(std::string& why)
{
    if (::geteuid() != 0) {
        why = "needs root (pkexec, polkitd and a test user)";
        return false;
    }
    // A new namespace alone is not enough: where "/" is mounted shared, as is usual under systemd,
    // mounts made inside would still spread to the rest of the system. Making the whole tree
    // private stops that.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("no mount namespace: ") + std::strerror(errno);
        return false;
    }
    return true;
}

PolkitSession::PolkitSession(const fs::path& workDir, bool allow) : m_dir(workDir / "polkit")
{
    // Checked before anything is created, so a missing program is reported by name and not as a
    // daemon that fails to start.
    for (const char* tool : {"/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd", "/usr/bin/dbus-daemon",
                             "/usr/bin/setpriv", "/usr/bin/dbus-send"}) {
        if (!fs::exists(tool))
            throw std::runtime_error(std::string(tool) + " is missing (scripts/setup.sh)");
    }
    fs::create_directories(m_dir / "etc");
    fs::create_directories(m_dir / "run-dbus");
    fs::create_directories(m_dir / "rules");
    fs::create_directories(m_dir / "root");
    fs::create_directories(m_dir / "home");

    // The test user, in copies of the account files.
    m_uid = freeUid();
    // Copied before the mounts below cover the originals. copy_file() throws when the target
    // exists, so each session needs a work folder of its own.
    for (const char* file : {"passwd", "group", "shadow"})
        fs::copy_file(fs::path("/etc") / file, m_dir / "etc" / file);
    const std::string id = std::to_string(m_uid);
    // With user id 23456 the line reads name:x:23456:23456::home:/bin/sh. The group gets the same
    // number, which runAsUser() and giveToUser() rely on.
    appendLine(m_dir / "etc/passwd", std::string(kUserName) + ":x:" + id + ":" + id + "::" +
                                         (m_dir / "home").string() + ":/bin/sh");
    appendLine(m_dir / "etc/group", std::string(kUserName) + ":x:" + id + ":");
    // The "!" matches no password, so nobody can log in to the account with one.
    appendLine(m_dir / "etc/shadow", std::string(kUserName) + ":!:19000::::::");
    giveToUser(m_dir / "home");

    // In place of a person at the prompt.
    std::ofstream rules(m_dir / "rules/10-kelra-test.rules", std::ios::binary);
    // YES lets pkexec go ahead without asking and NO refuses it. For other actions or users the
    // function returns nothing, which leaves the decision to polkit's other rules and defaults.
    rules << "polkit.addRule(function (action, subject) {\n"
          << "  if (action.id == \"org.freedesktop.policykit.exec\" && subject.user == \""
          << kUserName << "\")\n"
          << "    return polkit.Result." << (allow ? "YES" : "NO") << ";\n"
          << "});\n";
    rules.close();
    // Where a polkitd account exists, the rules are handed to it, because a daemon running as that
    // user could not read a 0700 folder owned by root.
    if (const passwd* daemon = ::getpwnam("polkitd")) {
        fs::permissions(m_dir / "rules", fs::perms::owner_all, fs::perm_options::replace);
        [[maybe_unused]] int rc = ::chown((m_dir / "rules").c_str(), daemon->pw_uid, 0);
        rc = ::chown((m_dir / "rules/10-kelra-test.rules").c_str(), daemon->pw_uid, 0);
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the bus daemon reads it.
    std::ofstream(m_dir / "system.conf", std::ios::binary) << kBusConfig;

    // A bind mount needs an existing target, and this folder may be absent where no system bus has
    // run.
    fs::create_directories("/run/dbus");
    // From here on, account lookups in this mount namespace also find the test user.
    for (const char* file : {"passwd", "group", "shadow"})
        bind(m_dir / "etc" / file, fs::path("/etc") / file);
    bind(m_dir / "run-dbus", "/run/dbus");
    bind(m_dir / "rules", "/etc/polkit-1/rules.d");
    bind(m_dir / "root", "/root"); // what an elevated launcher keeps in its home stays here

    // The bus comes first because polkitd connects to it when it starts. --nofork keeps the daemon
    // in the process that ChildProcess knows, so that resetting m_bus really ends it.
    m_bus = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + (m_dir / "system.conf").string(),
                                 "--nofork", "--nopidfile"},
        EnvironmentWith({}), m_dir, m_dir / "dbus.log");
    m_polkitd = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/lib/polkit-1/polkitd", "--no-debug"}, EnvironmentWith({}),
        m_dir, m_dir / "polkitd.log");
    waitForPolkit();
}

// Stops polkitd before the bus it is connected to, then unmounts in reverse order. MNT_DETACH
// takes a mount out of view even while something still has files open on it.
PolkitSession::~PolkitSession()
{
    m_polkitd.reset();
    m_bus.reset();
    for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it)
        ::umount2(it->c_str(), MNT_DETACH);
}

// Source and target must both be files or both be folders. A target is noted only after its mount
// succeeded, so the destructor undoes just what was done here.
void PolkitSession::bind(const fs::path& source, const fs::path& target)
{
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("cannot bind " + source.string() + " over " + target.string() +
                                 ": " + std::strerror(errno));
    m_mounts.push_back(target);
}

void PolkitSession::waitForPolkit() const
{
    // Ready once polkitd owns its name on the bus.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each round starts a new client, since an early one fails at once while the bus socket or
        // polkitd's name is not there yet. One begun just before the 60 seconds are up may still
        // take its 30, so giving up can take about 90.
        ChildProcess ask({"/usr/bin/dbus-send", "--system", "--print-reply",
                          "--dest=org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                          "org.freedesktop.DBus.Peer.Ping"},
                         EnvironmentWith({}), m_dir, m_dir / "ping.log");
        const auto status = ask.waitFor(std::chrono::seconds(30));
        if (status && *status == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("polkitd did not come up on the suite's system bus (see " +
                             (m_dir / "polkitd.log").string() + ")");
}

// A prefix for LauncherHarness::runAs. Switching ids needs root, and --clear-groups drops the
// supplementary groups that would otherwise be kept from root.
std::vector<std::string> PolkitSession::runAsUser() const
{
    const std::string id = std::to_string(m_uid);
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

// Hands over the path and, for a folder, everything below it. lchown() changes a symbolic link
// itself and not its target, and linked folders are not entered, so files outside the tree keep
// their owner.
void PolkitSession::giveToUser(const fs::path& path) const
{
    [[maybe_unused]] int rc = ::lchown(path.c_str(), m_uid, m_uid);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path, ec)))
        return;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        rc = ::lchown(it->path().c_str(), m_uid, m_uid);
}

} // namespace kelra::test
