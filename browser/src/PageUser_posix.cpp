#include "BrowserUser.h"
#include "UserSwitch_posix.h"
#include "kelra/browser/PageUser.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kelra::browser {

namespace {

std::string findProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* pathEnv = std::getenv("PATH");
    const std::string path = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find(':', start), path.size());
        const std::string dir = path.substr(start, end - start);
        // Only absolute folders: a relative one would name a folder of the working folder.
        if (!dir.empty() && dir.front() == '/' && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
        start = end + 1;
    }
    return {};
}

std::vector<char*> pointers(std::vector<std::string>& words)
{
    std::vector<char*> out;
    for (auto& w : words)
        out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

PageStart StartAsPageUser(const std::string& program, const std::vector<std::string>& args)
{
    const auto user = InvokingUser();
    if (!user)
        return PageStart::NoUser;
    const std::string path = findProgram(program);
    if (path.empty())
        return PageStart::NotStarted;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> env = BrowserEnvironment(*user, "/");
    const std::string home = user->home.empty() ? std::string("/") : user->home.string();
    auto argv = pointers(words);
    auto envp = pointers(env);
    const Identity who{user->switchUser, user->uid, user->gid, user->groups.data(),
                       user->groups.size()};

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing of the launcher stays open in it (locks, sockets, pipes).
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (!becomeUser(who))
            _exit(126);
        // The administrator's working folder may be closed to the user.
        if (who.switchUser && ::chdir(home.c_str()) != 0 && ::chdir("/") != 0)
            _exit(126);
        ::execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0)
        return PageStart::NotStarted;
    // The opener hands over to the browser and ends; reap it so no zombie is left.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread it is reaped when the launcher ends.
    }
    return PageStart::Started;
}

} // namespace kelra::browser
