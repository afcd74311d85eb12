#pragma once
// The real polkit for one test: a private mount namespace in which the suite's own system
// bus, polkitd, a rules file and an unprivileged test user stand where the system's would.
// Nothing of the machine's own configuration is changed; the namespace ends with the test
// program.

#include "DesktopSession.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>

namespace kelra::test {

// Gives this process mounts of its own. Must run before any thread starts; false (with the
// reason in `why`) when the process is not root or the system refuses.
bool EnterPrivateMounts(std::string& why);

class PolkitSession
{
public:
    // allow: the rule answers yes for the test user's pkexec requests; otherwise no.
    PolkitSession(const std::filesystem::path& workDir, bool allow);
    ~PolkitSession();
    PolkitSession(const PolkitSession&) = delete;
    PolkitSession& operator=(const PolkitSession&) = delete;

    static constexpr const char* kUserName = "kelratest";
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_uid; }
    // setpriv arguments that run a program as the test user.
    std::vector<std::string> runAsUser() const;
    // Hands a file or folder tree to the test user.
    void giveToUser(const std::filesystem::path& path) const;
    // Puts `source` where `target` is, for every process of the suite, until the session ends.
    void bind(const std::filesystem::path& source, const std::filesystem::path& target);

private:
    // True once `name` answers a ping on the suite's bus (within a minute).
    bool answers(const std::string& name, const std::string& object) const;

    std::filesystem::path m_dir;
    uid_t m_uid = 0;
    std::vector<std::filesystem::path> m_mounts;
    std::unique_ptr<ChildProcess> m_bus;
    std::unique_ptr<ChildProcess> m_polkitd;
};

} // namespace kelra::test
