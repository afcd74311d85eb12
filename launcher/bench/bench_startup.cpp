// Time from the launcher's process start to its splash being mapped on the screen, beside
// the same figure for a minimal Qt Widgets program of the splash's size (the floor: what Qt
// itself costs) and for xmessage (a plain Xlib program), on a private Xvfb.
// The browser's own start is left out: the launcher is given a stand-in browser that never
// answers, so nothing the page does competes with the splash.

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Desktop
{
    pid_t xvfb = -1;
    std::string display;
    fs::path dir;

    Desktop()
    {
        dir = fs::temp_directory_path() / ("kelra-bench-" + std::to_string(getpid()));
        fs::create_directories(dir / "game");
        fs::copy_file(KELRA_LAUNCHER_EXE, dir / "game" / "kelra2launcher",
                      fs::copy_options::overwrite_existing);
        // A browser that never answers: the adapter waits for it in the background.
        {
            std::ofstream browser(dir / "never-browser");
            browser << "#!/bin/sh\nexec sleep 600\n";
        }
        fs::permissions(dir / "never-browser", fs::perms::owner_all, fs::perm_options::add);
        std::ofstream settings(dir / "game" / "kelra2.settings");
        settings << "NewsPageUrl=http://127.0.0.1:9/\nBrowserPath="
                 << (dir / "never-browser").string() << "\n";
        settings.close();

        // A display number nobody uses: no socket and no lock file.
        int number = 200 + getpid() % 100;
        while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
               fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            ++number;
        display = ":" + std::to_string(number);
        xvfb = fork();
        if (xvfb == 0) {
            setpgid(0, 0);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1920x1080x24",
                  "-nolisten", "tcp", "-noreset", nullptr);
            _exit(127);
        }
        // Ready once it accepts a connection.
        for (int i = 0; i < 600; ++i) {
            if (Display* probe = XOpenDisplay(display.c_str())) {
                XCloseDisplay(probe);
                break;
            }
            usleep(50000);
        }
    }
    ~Desktop()
    {
        kill(-xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Desktop& TheDesktop()
{
    static Desktop desktop;
    return desktop;
}

// Starts argv and returns seconds until a top-level window of the given size is mapped.
double TimeToMappedWindow(const std::vector<std::string>& argv, int width, int height,
                          const fs::path& cwd, const fs::path& runtimeDir)
{
    auto& desktop = TheDesktop();
    Display* x = XOpenDisplay(desktop.display.c_str());
    if (!x) {
        std::fprintf(stderr, "cannot open display %s\n", desktop.display.c_str());
        return -1;
    }
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    XSync(x, False);

    std::vector<std::string> env{"DISPLAY=" + desktop.display,
                                 "QT_QPA_PLATFORM=xcb",
                                 "XDG_RUNTIME_DIR=" + runtimeDir.string(),
                                 "XDG_CONFIG_HOME=" + runtimeDir.string(),
                                 "HOME=" + runtimeDir.string(),
                                 "PATH=/usr/bin:/bin"};
    std::vector<char*> cargv;
    for (auto& a : const_cast<std::vector<std::string>&>(argv))
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const std::string dir = cwd.string();

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    double seconds = -1;
    while (seconds < 0) {
        XEvent event;
        XNextEvent(x, &event);
        if (event.type != MapNotify)
            continue;
        XWindowAttributes attrs;
        if (XGetWindowAttributes(x, event.xmap.window, &attrs) &&
            (width == 0 || (attrs.width == width && attrs.height == height))) {
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    kill(-pid, SIGKILL);
    XCloseDisplay(x);
    return seconds;
}

void BM_LauncherSplash(benchmark::State& state)
{
    auto& desktop = TheDesktop();
    int run = 0;
    for (auto _ : state) {
        const auto runtime = desktop.dir / ("run" + std::to_string(run++));
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        state.SetIterationTime(
            TimeToMappedWindow({(desktop.dir / "game" / "kelra2launcher").string()}, 300, 284,
                               desktop.dir / "game", runtime));
    }
}

void BM_QtFloor(benchmark::State& state)
{
    auto& desktop = TheDesktop();
    int run = 0;
    for (auto _ : state) {
        const auto runtime = desktop.dir / ("floor" + std::to_string(run++));
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        const double seconds =
            TimeToMappedWindow({KELRA_QT_FLOOR_EXE}, 300, 284, desktop.dir, runtime);
        if (seconds < 0) {
            state.SkipWithError("the display went away");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_XmessageReference(benchmark::State& state)
{
    auto& desktop = TheDesktop();
    for (auto _ : state) {
        const double seconds = TimeToMappedWindow({"/usr/bin/xmessage", "Connecting..."}, 0, 0,
                                                  desktop.dir, desktop.dir);
        if (seconds < 0) {
            state.SkipWithError("the display went away");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

BENCHMARK(BM_LauncherSplash)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_QtFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_XmessageReference)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace

BENCHMARK_MAIN();
