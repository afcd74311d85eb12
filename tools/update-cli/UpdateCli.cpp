/*
 * Brings a game installation up to date from the command line, or with --check only reports what a
 * run would fetch. RunUpdateCli parses the arguments, fills in the paths not given, loads the
 * settings and hands the update engine console versions of the page, UI queue, taskbar and system.
 * Page calls go to standard output, while log lines and the final status go to standard error. The
 * way the engine ended becomes the exit status, except that CliSystem::terminateSelf ends the
 * process directly.
 */
#include "UpdateCli.h"

#include "CheckReport.h"
#include "Console.h"
#include "kelra/archive/LibarchiveReader.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ErrorLog.h"
#include "kelra/common/ExePath.h"
#include "kelra/common/ProgramNames.h"
#include "kelra/common/Settings.h"
#include "kelra/common/Text.h"
#include "kelra/core/update/StatusTexts.h"
#include "kelra/core/update/UpdateEngine.h"
#include "kelra/net/CurlHttpClient.h"
#include "kelra/platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kelra {

namespace {

namespace fs = std::filesystem;

// A template, not the final text: usageText must replace %L and %U before it is printed.
constexpr const char* kUsage =
    R"(Usage: kelra2update [options] INSTALLATION_FOLDER

Brings the game installation in INSTALLATION_FOLDER up to date from the update server, as the
launcher does, without a window. Every call the launcher would make in its page is printed as
one line, e.g.
    appSetProgressInfo("<font color=ce5815>Verificando Integridade dos Arquivos 1 de 3...</font>");
    appSetProgressSize(1, 682);
and, when standard output is a terminal, a progress bar is kept below them. Failure lines go
to standard error and to kelra2update.err in the installation folder.

Options:
  --settings FILE       deployment settings (default: INSTALLATION_FOLDER/kelra2.settings;
                        a missing file means the built-in defaults)
  --launcher FILE       the launcher executable compared with zullauncher.ini
                        (default: INSTALLATION_FOLDER/%L)
  --updater-image FILE  the updater program written as %U when missing or different
                        (default: %U beside kelra2update)
  --check               change nothing: check the installation as a run would and print
                        what a run would download (each file with its size, then the
                        total); no page calls, no log file
  -h, --help            this text

Exit status:
  0   up to date (the launcher would enable play)
  1   stopped: a step ended the sequence (server inactive, a list missing, the game running,
      a target that cannot be written, a signed release refused, ...); see standard error
      and the log
  2   incomplete: every item was tried but some could not be installed
      (--check: something to download, or files that could not be checked)
  3   launcher replaced: the new launcher was downloaded as temp.data and %U was
      started with --update to install it
  64  wrong command line or unreadable updater image
)";

// The usage with the launcher's (%L) and the updater's (%U) file names on this system.
std::string usageText()
{
    const std::string launcher = kLauncherFileName;
    const std::string updater = kUpdaterFileName;
    const std::string_view usage = kUsage;
    std::string text;
    for (std::size_t i = 0; i < usage.size(); ++i) {
        // The bound check lets a '%' at the very end, or before any other letter, be copied as it
        // is. On a match ++i steps onto the letter, so neither character of the pair reaches the
        // output.
        if (usage[i] == '%' && i + 1 < usage.size() &&
            (usage[i + 1] == 'L' || usage[i + 1] == 'U')) {
            text += usage[++i] == 'L' ? launcher : updater;
        } else {
            text += usage[i];
        }
    }
    return text;
}

// Reads the whole updater file once, when constructed, and throws if it cannot be opened;
// RunUpdateCli turns that into a usage error or, for a check, into NoUpdaterImage.
class FileUpdaterImage : public UpdaterImage
{
public:
    explicit FileUpdaterImage(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read the updater image " + PathToUtf8(path));
        std::ostringstream ss;
        ss << in.rdbuf();
        const std::string data = ss.str();
        m_bytes.assign(data.begin(), data.end());
        // The start value of all ones and the final inversion are applied here, around
        // CRC32Update, over the same bytes that bytes() returns.
        m_crc = CrcText(~CRC32Update(0xFFFFFFFFu, data.data(), data.size()));
    }
    // The span points into m_bytes, so it is valid only as long as this object lives.
    std::span<const unsigned char> bytes() const override { return m_bytes; }
    std::string crcText() const override { return m_crc; }

private:
    std::vector<unsigned char> m_bytes;
    std::string m_crc;
};

// Prints every page call as a line; on a terminal a two-bar progress line stays below them.
class ConsolePage : public Page
{
public:
    explicit ConsolePage(bool terminal) : m_terminal(terminal) {}

    void runScript(const std::string& code) override
    {
        std::lock_guard lock(m_mutex);
        // The bar was left without a newline, so the cursor still stands on its line: \r goes back
        // to the start and \033[K erases it before the call is printed there.
        if (m_terminal)
            std::fputs("\r\033[K", stdout);
        std::fputs(code.c_str(), stdout);
        std::fputc('\n', stdout);
        // Must come before drawBar, so that the bar shows the value of the call just printed.
        track(code);
        if (m_terminal)
            drawBar();
        std::fflush(stdout);
    }

    void finish()
    {
        // Clears the bar without redrawing it, so that whatever is printed next starts on an empty
        // line.
        std::lock_guard lock(m_mutex);
        if (m_terminal) {
            std::fputs("\r\033[K", stdout);
            std::fflush(stdout);
        }
    }

private:
    void track(const std::string& code)
    {
        int barNo = 0;
        int value = 0;
        // The result is 2 only when both numbers were read, so other page calls leave the bars
        // alone. For "appSetProgressSize(1, 682);" barNo is 1 and value 682, a full step bar.
        if (std::sscanf(code.c_str(), "appSetProgressSize(%d, %d);", &barNo, &value) == 2) {
            if (barNo == 1)
                m_bar1 = value;
            else if (barNo == 2)
                m_bar2 = value;
        }
    }

    static std::string gauge(int value)
    {
        constexpr int kWidth = 30;
        // 682 is the full width of a bar. Integer division rounds down: 500 gives 21 of 30 marks
        // and 73%, and only 682 or more shows a full bar and 100%. The clamp also keeps both
        // repeat counts below from going negative.
        const int filled = std::clamp(value, 0, 682) * kWidth / 682;
        // Appended piece by piece: GCC 12 at -O3 (the 32-bit Windows build) warns falsely
        // about "literal" + std::string.
        std::string text = "[";
        text.append(static_cast<std::size_t>(filled), '#');
        text.append(static_cast<std::size_t>(kWidth - filled), '-');
        text += "] ";
        text += std::to_string(std::clamp(value, 0, 682) * 100 / 682);
        text += '%';
        return text;
    }

    void drawBar()
    {
        const std::string line = "step " + gauge(m_bar1) + "  overall " + gauge(m_bar2);
        std::fputs(line.c_str(), stdout);
    }

    bool m_terminal;
    // Guards the output and both bar values. runScript holds it while calling track and drawBar,
    // which therefore must not lock it again.
    std::mutex m_mutex;
    // Last values received, kept as sent; gauge clamps them when drawing.
    int m_bar1 = 0;
    int m_bar2 = 0;
};

// Runs posted work at once on the calling thread, so post returns only when the work is done, and
// an exception from it reaches the poster.
class InlineQueue : public UiQueue
{
public:
    void post(std::function<void()> work) override { work(); }
};

// Never ready and refuses every state and progress value, since there is no window whose taskbar
// button could show them.
class NoTaskbar : public Taskbar
{
public:
    bool ready() const override { return false; }
    bool setState(int) override { return false; }
    bool setProgress(std::uint64_t, std::uint64_t) override { return false; }
};

// The real system, except that the process ends with its own status after the hand-over
// and the launcher named on the command line stands in for the own executable.
class CliSystem : public System
{
public:
    // Keeps a reference to the page, which must outlive this object; RunUpdateCli declares the
    // page first for that reason.
    CliSystem(fs::path launcher, ConsolePage& page) : m_launcher(std::move(launcher)), m_page(page)
    {}
    fs::path executablePath() const override { return m_launcher; }
    bool windowExists(const std::string& title) const override { return m_os.windowExists(title); }
    int shellRun(const fs::path& file, const std::string& parameters, unsigned options) override
    {
        const int result = m_os.shellRun(file, parameters, options);
        // A result of 0 counts as started. Any other value adds the failure note and still goes
        // back to the caller unchanged.
        std::cerr << "kelra2update: started " << PathToUtf8(file) << " " << parameters
                  << (result == 0 ? "" : " (the start failed)") << "\n";
        return result;
    }
    [[noreturn]] void terminateSelf() override
    {
        // std::_Exit below runs no destructors and need not flush buffers, so the bar is cleared
        // and both streams are flushed by hand first. RunUpdateCli does not resume after this, so
        // its closing status line is not printed.
        m_page.finish();
        std::fflush(stdout);
        std::cerr << "kelra2update: launcher replaced; the updater takes over\n";
        std::cerr.flush();
        std::_Exit(kExitLauncherReplaced);
    }

private:
    fs::path m_launcher;
    ConsolePage& m_page;
    OsSystem m_os;
};

int usageError(const std::string& message)
{
    std::cerr << "kelra2update: " << message << "\nTry 'kelra2update --help'.\n";
    return kExitUsage;
}

} // namespace

int RunUpdateCli(int argc, char** argv)
{
    const std::vector<std::string> args = CommandLineArguments(argc, argv);
    // Comes before the first output, so that usage text and errors also pass through the prepared
    // console.
    const bool terminal = PrepareConsole();
    fs::path install, settingsFile, launcher, updaterImage;
    bool check = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves i past it: in "--settings
        // my.conf game" i goes from 0 to 1 and the loop continues at "game". Returns false,
        // leaving out untouched, when the option is the last argument.
        const auto value = [&](fs::path& out) {
            if (i + 1 >= args.size())
                return false;
            out = PathFromUtf8(args[++i]);
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::cout << usageText();
            return kExitUpToDate;
        } else if (a == "--check") {
            check = true;
        } else if (a == "--settings") {
            if (!value(settingsFile))
                return usageError("--settings needs a file");
        } else if (a == "--launcher") {
            if (!value(launcher))
                return usageError("--launcher needs a file");
        } else if (a == "--updater-image") {
            if (!value(updaterImage))
                return usageError("--updater-image needs a file");
        } else if (!a.empty() && a[0] == '-') {
            return usageError("unknown option " + a);
        } else if (install.empty()) {
            // An empty argument also lands here and leaves install empty, so on its own it ends as
            // "no installation folder given".
            install = PathFromUtf8(a);
        } else {
            return usageError("only one installation folder");
        }
    }
    if (install.empty())
        return usageError("no installation folder given");
    std::error_code ec;
    // Made absolute so that the paths built from it do not depend on the current folder. The
    // error_code overloads do not throw; a failure here or a missing folder ends in the usage
    // error below.
    install = fs::absolute(install, ec);
    if (!fs::is_directory(install, ec))
        return usageError("not a folder: " + PathToUtf8(install));
    // Defaults are filled in only after the loop, because two of them need the installation
    // folder, which may follow the options.
    if (settingsFile.empty())
        settingsFile = install / kSettingsFileName;
    if (launcher.empty())
        launcher = install / kLauncherFileName;
    if (updaterImage.empty())
        updaterImage = ExecutableFolder() / kUpdaterFileName;

    // A check never writes the updater, so it runs without one.
    std::unique_ptr<UpdaterImage> image;
    try {
        image = std::make_unique<FileUpdaterImage>(updaterImage);
    } catch (const std::exception& e) {
        // Only a real run needs the image, so only there is an unreadable one an error, reported
        // with status 64.
        if (!check)
            return usageError(e.what());
        image = std::make_unique<NoUpdaterImage>();
    }

    const DeploymentSettings deployment = LoadSettings(settingsFile);
    CurlHttpClient http(HttpOptionsFromSettings(deployment));
    LibarchiveReader archives;
    ConsolePage page(terminal);
    InlineQueue ui;
    NoTaskbar taskbar;
    CliSystem system(fs::absolute(launcher, ec), page);

    const fs::path logFile = install / "kelra2update.err";
    update::UpdateSettings settings;
    settings.updateBaseUrl = deployment.updateBaseUrl;
    settings.archivePassword = deployment.archivePassword;
    settings.releasePublicKey = deployment.releasePublicKey;
    settings.installFolder = install;
    settings.launcherExecutable = system.executablePath();
    settings.sendBrowserUserAgent = SendBrowserUserAgent();
    settings.skipLauncherSelfUpdate = SkipLauncherSelfUpdate();
    settings.decimalSeparator = update::LocaleDecimalSeparator();
    settings.parallelDownloads = static_cast<unsigned>(deployment.parallelDownloads);
    // Holds references to check and logFile, which are declared before the engine and so outlive
    // it.
    settings.errorLog = [&](const std::string& line) {
        const std::string formatted = FormatErrorLogLine(line);
        std::cerr << formatted << "\n";
        if (check)
            return; // a check leaves no trace in the installation, not even its log
        // Opened anew for each line in append mode, so earlier lines are kept and each new one is
        // written out when the stream closes. Binary mode keeps the \r\n exactly as given on both
        // systems.
        std::ofstream out(logFile, std::ios::binary | std::ios::app);
        out << formatted << "\r\n";
    };

    SilentPage silent;
    // SilentPage and ConsolePage share only their base class, so the cast is needed to give the
    // conditional a common type.
    Page& shown = check ? static_cast<Page&>(silent) : page;
    // Everything handed over here is declared earlier in this function and so is destroyed after
    // the engine.
    update::UpdateEngine engine({http, archives, shown, ui, taskbar, system, *image, nullptr},
                                settings);
    // A full run may not come back from this call: terminateSelf ends the process inside it.
    const update::UpdateEnd end = check ? engine.CheckOnly() : engine.CheckServerActive();
    page.finish();
    // A stopped check prints no list; its reason follows on standard error.
    if (check && end != update::UpdateEnd::Stopped)
        PrintCheckReport(std::cout, http, engine.lists().Queue);
    // Incomplete gets its own words in a check, where nothing was tried.
    std::cerr << "kelra2update: " << (check ? "check: " : "")
              << (check && end == update::UpdateEnd::Incomplete ? "not up to date"
                                                                 : update::UpdateEndName(end));
    if (!engine.state().StopReason.empty())
        std::cerr << ": " << engine.state().StopReason;
    std::cerr << "\n";
    // The cases are spelled out without a default, so a compiler can warn when a new end is added;
    // until it has a case it would exit as stopped.
    switch (end) {
    case update::UpdateEnd::UpToDate:
        return kExitUpToDate;
    case update::UpdateEnd::Incomplete:
        return kExitIncomplete;
    case update::UpdateEnd::LauncherReplaced:
        return kExitLauncherReplaced;
    case update::UpdateEnd::NotRun:
    case update::UpdateEnd::Stopped:
        break;
    }
    return kExitStopped;
}

} // namespace kelra
