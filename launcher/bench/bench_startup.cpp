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
#include <functional>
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

// CPU time a thread has run so far, in milliseconds (the scheduler's own nanosecond count):
// unlike the wall-clock time it hardly grows when other work loads the machine, so it shows
// the program's own cost also on a busy machine.
double CpuMilliseconds(const fs::path& task)
{
    std::ifstream in(task / "schedstat");
    unsigned long long runNs = 0;
    return in >> runNs ? static_cast<double>(runNs) / 1e6 : 0.0;
}

// What a start cost until the window was mapped.
struct StartCost
{
    double seconds = -1; // wall clock, from fork
    double cpuMs = 0;    // CPU time of the program's threads
    double mainCpuMs = 0; // of them, the main thread's: the one that maps the window
};

// Starts argv and measures until a top-level window of the given size is mapped.
StartCost TimeToMappedWindow(const std::vector<std::string>& argv, int width, int height,
                          const fs::path& cwd, const fs::path& runtimeDir)
{
    auto& desktop = TheDesktop();
    Display* x = XOpenDisplay(desktop.display.c_str());
    if (!x) {
        std::fprintf(stderr, "cannot open display %s\n", desktop.display.c_str());
        return {};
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
    StartCost cost;
    while (cost.seconds < 0) {
        XEvent event;
        XNextEvent(x, &event);
        if (event.type != MapNotify)
            continue;
        XWindowAttributes attrs;
        if (XGetWindowAttributes(x, event.xmap.window, &attrs) &&
            (width == 0 || (attrs.width == width && attrs.height == height))) {
            cost.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
            std::error_code ec;
            for (const auto& task : fs::directory_iterator(tasks, ec))
                cost.cpuMs += CpuMilliseconds(task.path());
            cost.mainCpuMs = CpuMilliseconds(tasks / std::to_string(pid));
        }
    }
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    kill(-pid, SIGKILL);
    XCloseDisplay(x);
    return cost;
}

// A fresh runtime folder per start (its own single-instance lock).
fs::path FreshRuntime(const std::string& name)
{
    const auto runtime = TheDesktop().dir / name;
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    return runtime;
}

// Each start's wall-clock time is the iteration's time; the mean CPU times go in "cpu_ms"
// (all threads) and "main_cpu_ms" (the main thread).
void Measure(benchmark::State& state, const std::function<StartCost(int run)>& start)
{
    double cpuMs = 0;
    double mainCpuMs = 0;
    int runs = 0;
    for (auto _ : state) {
        const StartCost cost = start(runs++);
        if (cost.seconds < 0) {
            state.SkipWithError("the display went away");
            break;
        }
        state.SetIterationTime(cost.seconds);
        cpuMs += cost.cpuMs;
        mainCpuMs += cost.mainCpuMs;
    }
    if (runs > 0) {
        state.counters["cpu_ms"] = cpuMs / runs;
        state.counters["main_cpu_ms"] = mainCpuMs / runs;
    }
}

void BM_LauncherSplash(benchmark::State& state)
{
    const auto game = TheDesktop().dir / "game";
    Measure(state, [&](int run) {
        return TimeToMappedWindow({(game / "kelra2launcher").string()}, 300, 284, game,
                                  FreshRuntime("run" + std::to_string(run)));
    });
}

void BM_QtFloor(benchmark::State& state)
{
    Measure(state, [](int run) {
        return TimeToMappedWindow({KELRA_QT_FLOOR_EXE}, 300, 284, TheDesktop().dir,
                                  FreshRuntime("floor" + std::to_string(run)));
    });
}

void BM_XmessageReference(benchmark::State& state)
{
    Measure(state, [](int) {
        return TimeToMappedWindow({"/usr/bin/xmessage", "Connecting..."}, 0, 0, TheDesktop().dir,
                                  TheDesktop().dir);
    });
}

BENCHMARK(BM_LauncherSplash)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_QtFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_XmessageReference)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace

BENCHMARK_MAIN();
