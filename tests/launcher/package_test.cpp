// The Linux package as a player gets it: the tar.gz of the package target unpacked into a
// fresh folder, the launcher started from there against nginx on a private X display. It
// shows the news page, updates the folder, and puts its desktop entry and icons into the
// player's data folder, the entry naming the class its windows really have.
#include "DesktopSession.h"
#include "kelra/publish/Publisher.h"
#include "kelra/test/NginxServer.h"
#include "kelra/test/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Vardo2 Game Launcher";

// The class part of a window's WM_CLASS.
std::string WindowClass(const std::string& display, unsigned long window)
{
    // Opens a connection of its own by name, because the window lives on the session's private
    // display, which need not be the one in the test's own DISPLAY.
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return {};
    std::string result;
    XClassHint hint{};
    // A zero return means the window has no WM_CLASS; the result then stays empty and there is
    // nothing to free. On success Xlib hands both strings to the caller, so the class is copied
    // before they are released.
    if (XGetClassHint(x, window, &hint)) {
        result = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XCloseDisplay(x);
    return result;
}

// The value of a "key=value" line, or empty when there is none. The newline in the search ties the
// key to the start of a line, so "Icon" cannot match the tail of a longer key; a key on the very
// first line is not found, which suits a desktop entry, as that opens with its group header.
std::string Key(const std::string& text, const std::string& key)
{
    const auto at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return {};
    // Skips the newline, the key and the equals sign: for "\nIcon=abc" found at 0 the value starts
    // at 0 + 4 + 2 = 6. On a last line without a newline, substr cuts the huge count down to the
    // end of the text.
    const auto start = at + key.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

// The file's identity on disk, or 0 when stat fails. A file replaced by a new one of equal content
// shows here, where comparing the bytes would not.
ino_t Inode(const fs::path& path)
{
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Package : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body, so a missing package
        // gives this one message.
        if (!fs::exists(KELRA_PACKAGE_FILE))
            FAIL() << KELRA_PACKAGE_FILE << " is missing: build the package target first "
                   << "(cmake --build --preset ci --target package; scripts/test.sh does)";
        fs::create_directories(m_dir / "fresh");
        ASSERT_EQ(std::system(("tar -xzf '" + std::string(KELRA_PACKAGE_FILE) + "' -C '" +
                               (m_dir / "fresh").string() + "'")
                                  .c_str()),
                  0);
        // Keeps the last entry seen, so it relies on the archive having a single folder at its
        // top.
        for (const auto& e : fs::directory_iterator(m_dir / "fresh"))
            m_game = e.path(); // the package's one folder
        ASSERT_FALSE(m_game.empty());

        // The news page and a release of a one-file game, published for this launcher.
        fs::create_directories(m_dir / "www/news");
        for (const auto& e : fs::recursive_directory_iterator(KELRA_WEB_NEWS_DIR))
            if (e.is_regular_file())
                fs::copy_file(e.path(), m_dir / "www/news" / fs::relative(e.path(), KELRA_WEB_NEWS_DIR),
                              fs::copy_options::overwrite_existing);
        m_dir.write("build/readme.txt", "the game\n");
        // Created before the release is published, since its base URL goes into the publish
        // settings.
        m_nginx = std::make_unique<NginxServer>(m_dir / "www");
        publish::PublishConfig c;
        c.gameFolder = m_dir / "build";
        c.outputFolder = m_dir / "www";
        c.baseUrl = m_nginx->baseUrl();
        c.archivePassword = "package-test";
        c.launcherExecutable = m_game / "kelra2launcher";
        c.lastVersion = "2001";
        c.currentVersion = "2.0.0.1";
        publish::Publish(c);

        for (const char* d : {"config", "data", "home", "run", "x"})
            fs::create_directories(m_dir / d);
        m_desktop = std::make_unique<DesktopSession>(1600, 900, false, m_dir / "x");
        // The XDG rules want the runtime folder open to its owner alone; replace drops the group
        // and other bits that the umask left.
        fs::permissions(m_dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    }

    // The sample settings, given this server as an operator would.
    void configure()
    {
        WriteFile(m_game / "kelra2.settings",
                  "UpdateBaseUrl = " + m_nginx->baseUrl() + "\nNewsPageUrl = " + m_nginx->baseUrl() +
                      "/news/\nArchivePassword = package-test\n"
                      "LaunchToken = Tk0Launch1Token2Plain3Value4Abc\n"
                      "LaunchTokenLog = Lg9Launch8Token7WithLog6Value5X\n"
                      "BrowserPath = /usr/bin/chromium\n");
    }

    // The XDG folders and HOME point into the temporary folder, so the desktop entry and icons
    // land there and not in the account running the tests. Forcing xcb makes Qt use X11, where the
    // window has a WM_CLASS to read.
    std::unique_ptr<session::ChildProcess> start(const std::string& log)
    {
        const auto env = EnvironmentWith({{"DISPLAY", m_desktop->display()},
                                          {"XDG_DATA_HOME", (m_dir / "data").string()},
                                          {"XDG_CONFIG_HOME", (m_dir / "config").string()},
                                          {"XDG_RUNTIME_DIR", (m_dir / "run").string()},
                                          {"HOME", (m_dir / "home").string()},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"-DBUS_SESSION_BUS_ADDRESS", ""},
                                          {"-WAYLAND_DISPLAY", ""}});
        return std::make_unique<session::ChildProcess>(
            std::vector<std::string>{(m_game / "kelra2launcher").string()}, env, m_game,
            m_dir / log);
    }

    // Size and title together pick the window: another launcher window with this title but a
    // different size does not count.
    std::optional<XWindowInfo> waitForMainWindow() const
    {
        return m_desktop->waitForWindow(
            kTitle, 1202, 703, [](const XWindowInfo& w) { return w.viewable; }, 90s);
    }

    // Declared first and so destroyed last: the server and the desktop, which use folders inside
    // it, end before it does.
    TempDir m_dir;
    fs::path m_game;
    std::unique_ptr<NginxServer> m_nginx;
    std::unique_ptr<DesktopSession> m_desktop;
};

TEST_F(Package, UnpackedAnywhereItRunsUpdatesAndJoinsThePlayersDesktop)
{
    for (const char* file : {"kelra2launcher", "ZulLauncher", "kelra2.settings",
                             "launcher/cursor.js", "launcher/profile/First Run",
                             "launcher/profile/Default/Preferences"})
        EXPECT_TRUE(fs::is_regular_file(m_game / file)) << file;
    EXPECT_NE(ReadFile(m_game / "kelra2.settings").find("UpdateBaseUrl"), std::string::npos);
    configure();

    auto launcher = start("launcher.log");
    const auto window = waitForMainWindow();
    ASSERT_TRUE(window) << "no main window; " << ReadFile(m_dir / "launcher.log")
                        << m_nginx->errorLog();
    const fs::path readme = m_game / "readme.txt";
    // Up to 600 waits of 100 ms, about a minute. Running out is not reported here; the comparison
    // below fails instead.
    for (int i = 0; i < 600 && !fs::exists(readme); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ReadFile(readme), "the game\n") << "the update did not reach the unpacked folder";

    const fs::path entryFile = m_dir / "data/applications/kelra2launcher.desktop";
    const std::string entry = ReadFile(entryFile);
    // The quotes keep a path with spaces in one piece, and the full path ties the entry to
    // wherever the package was unpacked.
    EXPECT_EQ(Key(entry, "Exec"), "\"" + (m_game / "kelra2launcher").string() + "\"");
    EXPECT_EQ(Key(entry, "Icon"), "kelra2launcher");
    const std::string windowClass = WindowClass(m_desktop->display(), window->id);
    // Key also returns empty for a missing key, so without this check two empty strings would pass
    // as a match.
    EXPECT_FALSE(windowClass.empty());
    EXPECT_EQ(Key(entry, "StartupWMClass"), windowClass);
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const std::string n = std::to_string(size);
        EXPECT_EQ(ReadFile(m_dir / ("data/icons/hicolor/" + n + "x" + n + "/apps/kelra2launcher.png")),
                  ReadFile(fs::path(KELRA_ART_DIR) / ("desktop/launcher-" + n + ".png")))
            << size;
    }

    // A second start puts back what is missing and leaves the rest as it is.
    launcher->kill();
    // The first launcher must be gone before the next wait, or its window could be taken for the
    // second one's.
    launcher.reset();
    const fs::path icon16 = m_dir / "data/icons/hicolor/16x16/apps/kelra2launcher.png";
    const fs::path icon256 = m_dir / "data/icons/hicolor/256x256/apps/kelra2launcher.png";
    // Only this icon is removed; the entry and the 256 pixel icon stay as the files that must not
    // be replaced, their inodes taken before the restart.
    fs::remove(icon16);
    const ino_t entryBefore = Inode(entryFile);
    const ino_t iconBefore = Inode(icon256);
    launcher = start("launcher-2.log");
    ASSERT_TRUE(waitForMainWindow());
    // Checked without a further wait: the launcher has to have restored the icon by the time its
    // main window is viewable.
    EXPECT_TRUE(fs::exists(icon16));
    EXPECT_EQ(Inode(entryFile), entryBefore);
    EXPECT_EQ(Inode(icon256), iconBefore);
}

} // namespace
} // namespace kelra::test
