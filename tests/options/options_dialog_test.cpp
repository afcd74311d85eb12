/*
 * Drives the options dialog, TConfig, through Qt: checks its layout, shows it modally, sends it
 * keys and clicks, closes it and compares kelra2.dat and kelra2.cfg with the expected bytes.
 * Constructing the dialog creates missing files and loads them into the controls; runModal then
 * acts inside the modal loop, and the files are read after it returns. The X11 and no-X tests
 * start the test binary again as a child with another Qt platform, run a disabled inner test there
 * and check the files it left in a folder handed over through the environment.
 */
#include "kelra/launcher/TConfig.h"
#include "kelra/options/ProfileFile.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/QtApp.h"
#include "kelra/test/TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

using kelra::options::TConfig;
using namespace kelra::options;
using kelra::test::ReadFile;

namespace {

constexpr ScreenSize kFullHd{1920, 1080};
// 1920x1080 is listed twice and 640x480 is too small, so the dialog must show four sizes. The
// limit is on width plus height: 800 + 600 = 1400 is kept, 640 + 480 = 1120 is not.
const std::vector<ScreenSize> kModes = {{1920, 1080}, {1920, 1080}, {1280, 720},
                                        {1024, 768},  {800, 600},   {640, 480}};

std::string golden(const std::string& name)
{
    return ReadFile(std::filesystem::path(KELRA_OPTIONS_GOLDEN_DIR) / name);
}

template <class T> T* control(const QWidget& dialog, const char* name)
{
    // Searches children at any depth, by type as well as name. A miss is recorded as a failure and
    // handed back as nullptr; EXPECT is used because ASSERT needs a function that returns void.
    auto* widget = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QStringList items(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

void clickPage(TConfig& dialog, int page)
{
    QTabBar* bar = control<QTabWidget>(dialog, "ConfigControl")->tabBar();
    // A real click in the middle of the tab, so the page changes the way it does for a user. Call
    // this before sending keys to the controls of that page.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
    ASSERT_EQ(control<QTabWidget>(dialog, "ConfigControl")->currentIndex(), page);
}

// Shows the dialog modally over `over`, runs `actions` inside the modal loop and closes it
// with `closeIt`. A timer closes it anyway if an action got stuck.
void runModal(
    TConfig& dialog, QWidget* over, const std::function<void(TConfig&)>& actions,
    const std::function<void(TConfig&)>& closeIt = [](TConfig& d) { d.close(); })
{
    bool ran = false;
    // Queued before the modal call and run by its nested event loop, when the dialog is already
    // visible and modal. The lambda refers to locals of this function, which stay alive because
    // showModalOver returns only after the dialog has closed.
    QTimer::singleShot(0, &dialog, [&] {
        ran = true;
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.isModal());
        actions(dialog);
        closeIt(dialog);
    });
    // Lives on the stack so that leaving the function stops it. Otherwise the timeout of one run
    // could close the same dialog during a later run.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, &dialog, [&dialog] {
        ADD_FAILURE() << "the dialog did not close";
        dialog.close();
    });
    safety.start(60000);
    dialog.showModalOver(over);
    // Without this check a modal call that returned at once would skip every expectation inside
    // `actions` and still pass.
    EXPECT_TRUE(ran);
    EXPECT_FALSE(dialog.isVisible());
}

std::filesystem::path screenshotDir()
{
    std::filesystem::path dir = KELRA_OPTIONS_SCREENSHOT_DIR;
    // Does nothing when the folder already exists, so the function can be called once per page.
    std::filesystem::create_directories(dir);
    return dir;
}

// One PNG per page, "<prefix>-<n>-<name>.png"; returns the files written.
std::vector<std::filesystem::path> grabPages(TConfig& dialog, const std::string& prefix)
{
    auto* pages = control<QTabWidget>(dialog, "ConfigControl");
    // In page order, indexed with the page number below: a new page in the dialog needs a new name
    // here.
    const char* names[] = {"opcoes-gerais", "exibicao", "grafico", "audio"};
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        // Lets the pending layout and paint events of the new page run before the picture is
        // taken.
        QCoreApplication::processEvents();
        const QPixmap shot = dialog.grab();
        // A pixmap's size is in device pixels. Divided by the ratio it is the logical size again:
        // at ratio 2, 962x450 becomes 481x225.
        EXPECT_EQ(shot.size() / shot.devicePixelRatio(),
                  QSize(TConfig::kClientWidth, TConfig::kClientHeight));
        const auto file =
            screenshotDir() / (prefix + "-" + std::to_string(i + 1) + "-" + names[i] + ".png");
        EXPECT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG")) << file;
        files.push_back(file);
    }
    // The dialog keeps its active page between openings, so the first page is put back after the
    // pictures.
    pages->setCurrentIndex(0);
    std::cout << "screenshots of the options dialog: " << screenshotDir().string() << "/" << prefix
              << "-*.png" << std::endl;
    ::testing::Test::RecordProperty("screenshots", screenshotDir().string());
    return files;
}

class OptionsDialog : public ::testing::Test
{
protected:
    // Runs before each test body, because Qt needs its application object before the first widget
    // is constructed.
    void SetUp() override { kelra::test::QtApp(); }
    kelra::test::TempDir dir;
};

} // namespace

TEST_F(OptionsDialog, WindowControlsAndTabOrderAreAsDesigned)
{
    TConfig dialog(dir.path(), kModes, [] { return kFullHd; });
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Opções"));
    EXPECT_EQ(dialog.size(), QSize(481, 225));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "fixed border";
    const auto flags = dialog.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    EXPECT_EQ(dialog.font().family(), "Tahoma");
    EXPECT_EQ(dialog.font().pointSize(), 8);

    auto* pages = control<QTabWidget>(dialog, "ConfigControl");
    EXPECT_EQ(pages->geometry(), QRect(8, 8, 465, 185));
    ASSERT_EQ(pages->count(), 4);
    const char* captions[] = {"Opções Gerais", "Exibição", "Gráfico", "Áudio"};
    const char* sheets[] = {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pages->tabText(i), QString::fromUtf8(captions[i]));
        EXPECT_EQ(pages->widget(i)->objectName(), sheets[i]);
    }
    EXPECT_EQ(pages->currentIndex(), 0);

    // One settings row of the dialog: a label and its control, which must sit on the same page.
    // `items` is compared only when the control turns out to be a combo box.
    struct Row
    {
        const char* label;
        const char* caption;
        int y;
        const char* control;
        int page;
        QStringList items; // choice lists only
    };
    const Row rows[] = {
        {"Label1", "Modo de Janela", 16, "ModoJanela", 0, {"Tela Cheia", "Janela"}},
        {"Label2", "Modo IME", 48, "ModeIME", 0, {"IME Interno", "IME Externo"}},
        {"Label3", "Usar cursor do computador", 80, "SoftwareCursor", 0, {}},
        {"Label12", "Usar depuração de Log", 112, "DebugLog", 0, {}},
        {"Label4",
         "Resolução",
         16,
         "Resolutions",
         1,
         {"1920x1080", "1280x720", "1024x768", "800x600"}},
        {"Label5", "Freqüência", 48, "Frequency", 1, {"60", "72", "75"}},
        {"Label6", "Brilho", 80, "Gamma", 1, {"1", "2", "3", "4", "5"}},
        {"Label7", "Neblina", 16, "FOG", 2, {"Baixa", "Média", "Alta"}},
        {"Label8", "Gráfico", 48, "TNL", 2, {"Automático", "CPU", "GPU"}},
        {"Label9",
         "Sombra",
         80,
         "Shadow",
         2,
         {"Nenhum", "Muito Baixa", "Baixa", "Média", "Boa", "Alta"}},
        {"Label10", "Músicas", 16, "BGMTrackBar", 3, {}},
        {"Label11", "Efeitos", 48, "SFXTrackBar", 3, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.control);
        auto* label = control<QLabel>(dialog, row.label);
        // Looked up as a plain QWidget since the rows mix combo boxes, check boxes and sliders;
        // the casts further down choose the extra checks.
        auto* widget = control<QWidget>(dialog, row.control);
        ASSERT_TRUE(label && widget);
        EXPECT_EQ(label->text(), QString::fromUtf8(row.caption));
        EXPECT_EQ(label->pos(), QPoint(16, row.y));
        EXPECT_EQ(label->parentWidget(), pages->widget(row.page));
        EXPECT_EQ(widget->parentWidget(), pages->widget(row.page));
        EXPECT_EQ(widget->x(), 225);
        // A combo box is 21 pixels high and a slider 36, so their tops differ within a row. The
        // vertical centres are compared instead, with 3 pixels of tolerance.
        EXPECT_LE(std::abs(widget->geometry().center().y() - label->geometry().center().y()), 3)
            << "control and label share a row";
        if (auto* box = qobject_cast<QComboBox*>(widget)) {
            EXPECT_EQ(box->size(), QSize(128, 21));
            EXPECT_FALSE(box->isEditable());
            EXPECT_EQ(items(box), row.items);
        }
        if (auto* slider = qobject_cast<QSlider*>(widget)) {
            EXPECT_EQ(slider->size(), QSize(150, 36));
            EXPECT_EQ(slider->minimum(), 0);
            EXPECT_EQ(slider->maximum(), 5);
        }
    }

    // A companion list only one pixel high. It holds the same sizes as Resolutions in the same
    // order, written with a comma, so one row number means the same size in both.
    auto* stored = control<QListWidget>(dialog, "ListResolutions");
    EXPECT_EQ(stored->geometry(), QRect(317, 171, 121, 1));
    EXPECT_EQ(stored->parentWidget(), pages->widget(1));
    const QStringList storedItems = {"1920,1080", "1280,720", "1024,768", "800,600"};
    // value(i) gives an empty string past the end, so surplus rows fail as mismatches instead of
    // reading out of range. The count below catches missing rows.
    for (int i = 0; i < stored->count(); ++i)
        EXPECT_EQ(stored->item(i)->text(), storedItems.value(i));
    EXPECT_EQ(stored->count(), storedItems.size());

    auto* info = control<QLabel>(dialog, "lblInfo");
    EXPECT_EQ(info->text(), QString::fromUtf8("Versão de compilação: 2.0.5-110419"));
    EXPECT_EQ(info->pos(), QPoint(8, 201));
    EXPECT_EQ(info->parentWidget(), &dialog);
    EXPECT_FALSE(info->isEnabled());
    EXPECT_EQ(info->font().family(), "Verdana");
    EXPECT_EQ(info->font().pointSize(), 8);
    // The label is disabled, so the colour on screen comes from the Disabled group of the palette.
    EXPECT_EQ(info->palette().color(QPalette::Disabled, QPalette::WindowText),
              QColor(0x80, 0x80, 0x80));

    // Focus moves page by page in this order; on "Gráfico" from the bottom row up.
    const QStringList order = {"ConfigControl",   "ModoJanela",  "ModeIME",   "SoftwareCursor",
                               "DebugLog",        "Resolutions", "Frequency", "Gamma",
                               "ListResolutions", "Shadow",      "TNL",       "FOG",
                               "BGMTrackBar",     "SFXTrackBar"};
    QStringList seen;
    QWidget* w = pages;
    // The focus chain is a ring that also passes through widgets not listed here, such as the
    // labels. Only the first sight of a listed name is recorded, and the guard ends the walk after
    // 500 steps if a name never turns up.
    for (int guard = 0; guard < 500 && seen.size() < order.size(); ++guard) {
        if (order.contains(w->objectName()) && !seen.contains(w->objectName()))
            seen << w->objectName();
        w = w->nextInFocusChain();
    }
    EXPECT_EQ(seen, order);
}

TEST_F(OptionsDialog, FreshInstallationOpensWithDefaultsAndClosesToTheGoldenFiles)
{
    TConfig dialog(dir.path(), kModes, [] { return kFullHd; });
    // Created with the dialog: both files in their default form.
    EXPECT_EQ(dir.read("kelra2.dat"), golden("default-1920x1080.dat"));
    // No dialog has been shown yet; the constructor alone made both files.
    EXPECT_EQ(dir.read("kelra2.cfg"), golden("default-1920x1080.cfg"));

    runModal(dialog, nullptr, [](TConfig& d) {
        EXPECT_EQ(control<QComboBox>(d, "Resolutions")->currentText(), "1920x1080");
        EXPECT_EQ(control<QListWidget>(d, "ListResolutions")->currentRow(), 0);
        EXPECT_EQ(control<QComboBox>(d, "Frequency")->currentText(), "60");
        EXPECT_EQ(control<QComboBox>(d, "Gamma")->currentText(), "1");
        EXPECT_EQ(control<QSlider>(d, "BGMTrackBar")->value(), 5);
        EXPECT_EQ(control<QSlider>(d, "SFXTrackBar")->value(), 5);
        EXPECT_FALSE(control<QCheckBox>(d, "SoftwareCursor")->isChecked());
        EXPECT_FALSE(control<QCheckBox>(d, "DebugLog")->isChecked());
        // The selections follow from the default settings: USE_DEFAULT_IME 0 is "IME Externo",
        // VISIBILITY 3 is the third FOG entry and SHADOW_LEVEL 5 is the sixth shadow entry.
        // WINDOWED is absent from the defaults and shows as "Tela Cheia".
        EXPECT_EQ(control<QComboBox>(d, "ModoJanela")->currentText(), "Tela Cheia");
        EXPECT_EQ(control<QComboBox>(d, "ModeIME")->currentText(), "IME Externo");
        EXPECT_EQ(control<QComboBox>(d, "FOG")->currentText(), "Alta");
        EXPECT_EQ(control<QComboBox>(d, "TNL")->currentText(), QString::fromUtf8("Automático"));
        EXPECT_EQ(control<QComboBox>(d, "Shadow")->currentText(), "Alta");
        grabPages(d, "offscreen");
    });
    // Closing saves even though nothing was changed. kelra2.dat has now gained SOFTWARE_DEBUGLOG
    // and WINDOWED, which its default form lacks.
    EXPECT_EQ(dir.read("kelra2.cfg"), golden("first-close-1920x1080.cfg"));
    EXPECT_EQ(dir.read("kelra2.dat"), golden("first-close-1920x1080.dat"));
    EXPECT_EQ(dir.snapshot().size(), 2u);
}

TEST_F(OptionsDialog, ChangedControlsReachBothFilesOnEveryClose)
{
    TConfig dialog(dir.path(), kModes, [] { return kFullHd; });
    // Keys are sent instead of calling setCurrentIndex, because a combo box emits `activated` only
    // for user input. Each key starts from the default selection, so the expected entries noted
    // beside the lines depend on the defaults.
    runModal(dialog, nullptr, [](TConfig& d) {
        clickPage(d, 0);
        QTest::keyClick(control<QComboBox>(d, "ModoJanela"), Qt::Key_Down); // Janela
        QTest::keyClick(control<QComboBox>(d, "ModeIME"), Qt::Key_Up);      // IME Interno
        QTest::keyClick(control<QCheckBox>(d, "SoftwareCursor"), Qt::Key_Space);
        QTest::keyClick(control<QCheckBox>(d, "DebugLog"), Qt::Key_Space);
        clickPage(d, 1);
        QTest::keyClick(control<QComboBox>(d, "Resolutions"), Qt::Key_Down); // 1280x720
        // The companion list must follow the combo box; its row 1 is "1280,720".
        EXPECT_EQ(control<QListWidget>(d, "ListResolutions")->currentRow(), 1);
        QTest::keyClick(control<QComboBox>(d, "Frequency"), Qt::Key_Down); // 72
        QTest::keyClick(control<QComboBox>(d, "Gamma"), Qt::Key_End);      // 5
        clickPage(d, 2);
        QTest::keyClick(control<QComboBox>(d, "FOG"), Qt::Key_Home);  // Baixa
        QTest::keyClick(control<QComboBox>(d, "TNL"), Qt::Key_Down);  // CPU
        QTest::keyClick(control<QComboBox>(d, "Shadow"), Qt::Key_Up); // Boa
        clickPage(d, 3);
        QTest::keyClick(control<QSlider>(d, "BGMTrackBar"), Qt::Key_Left); // 4
        QTest::keyClick(control<QSlider>(d, "SFXTrackBar"), Qt::Key_Home); // 0
    });
    // How the choices become values: "Baixa" is FOG index 0 and saved as VISIBILITY 1, "CPU" is
    // TNL index 1 and saved as 1, "Boa" is Shadow index 4 and saved as 4. The IME list runs the
    // other way: index 0, "IME Interno", is saved as USE_DEFAULT_IME 1. The log setting has no
    // line in this file.
    const std::string cfg = "WIDTH              1280\r\n"
                            "HEIGHT             720\r\n"
                            "BPP             16\r\n"
                            "FREQUENCY             72\r\n"
                            "SOFTWARE_CURSOR             1\r\n"
                            "VISIBILITY             1\r\n"
                            "SOFTWARE_TILING             1\r\n"
                            "SHADOW_LEVEL             4\r\n"
                            "MUSIC_VOLUME             4\r\n"
                            "VOICE_VOLUME             0\r\n"
                            "GAMMA             5\r\n"
                            "WINDOWED             1\r\n"
                            "USE_DEFAULT_IME              1\r\n";
    // Keys already in the file are replaced where they stand and new ones are appended, so
    // SOFTWARE_DEBUGLOG and WINDOWED come last.
    const std::string dat = "[LauncherConfig]\r\n"
                            "WIDTH=1280\r\n"
                            "HEIGHT=720\r\n"
                            "BPP=16\r\n"
                            "FREQUENCY=72\r\n"
                            "SOFTWARE_CURSOR=1\r\n"
                            "VISIBILITY=1\r\n"
                            "SOFTWARE_TILING=1\r\n"
                            "SHADOW_LEVEL=4\r\n"
                            "MUSIC_VOLUME=4\r\n"
                            "VOICE_VOLUME=0\r\n"
                            "GAMMA=5\r\n"
                            "USE_DEFAULT_IME=1\r\n"
                            "SOFTWARE_DEBUGLOG=1\r\n"
                            "WINDOWED=1\r\n";
    EXPECT_EQ(dir.read("kelra2.cfg"), cfg);
    EXPECT_EQ(dir.read("kelra2.dat"), dat);
    EXPECT_TRUE(dialog.config().LoadDebugLogSetting());

    // Opened again: the controls are as they were left (nothing is reloaded from the files),
    // the last page stays active, and Esc closes and saves as well.
    dir.write("kelra2.cfg", "edited by hand\r\n");
    // Differs from the controls on purpose of the check below: if the second opening read the
    // file, Gamma would show 2 instead of 5.
    dir.write("kelra2.dat", "[LauncherConfig]\r\nGAMMA=2\r\n");
    runModal(
        dialog, nullptr,
        [](TConfig& d) {
            EXPECT_EQ(control<QTabWidget>(d, "ConfigControl")->currentIndex(), 3);
            EXPECT_EQ(control<QComboBox>(d, "Gamma")->currentText(), "5");
            EXPECT_EQ(control<QSlider>(d, "BGMTrackBar")->value(), 4);
        },
        [](TConfig& d) { QTest::keyClick(&d, Qt::Key_Escape); });
    EXPECT_EQ(dir.read("kelra2.cfg"), cfg);
    // Only GAMMA was in the file, so it keeps the first place with its new value. The other keys
    // follow in the order in which the dialog writes them.
    EXPECT_EQ(dir.read("kelra2.dat"),
              "[LauncherConfig]\r\nGAMMA=5\r\nWIDTH=1280\r\nHEIGHT=720\r\nBPP=16\r\n"
              "FREQUENCY=72\r\nSOFTWARE_CURSOR=1\r\nSOFTWARE_DEBUGLOG=1\r\nVISIBILITY=1\r\n"
              "SOFTWARE_TILING=1\r\nSHADOW_LEVEL=4\r\nMUSIC_VOLUME=4\r\nVOICE_VOLUME=0\r\n"
              "WINDOWED=1\r\nUSE_DEFAULT_IME=1\r\n");

    // The next launcher start loads what was saved.
    TConfig next(dir.path(), kModes, [] { return kFullHd; });
    // The constructor has already loaded the files, so the controls can be checked without showing
    // the dialog.
    EXPECT_EQ(control<QComboBox>(next, "Resolutions")->currentText(), "1280x720");
    EXPECT_EQ(control<QComboBox>(next, "Gamma")->currentText(), "5");
    EXPECT_TRUE(control<QCheckBox>(next, "DebugLog")->isChecked());
}

// Counts the game configuration files the dialog puts in place (each save renames one in).
class SaveCounter
{
public:
    // The folder must exist before the watch is added. IN_MOVED_TO reports names renamed into it,
    // so writing a temporary file is not counted. IN_NONBLOCK lets take() stop at an empty queue
    // instead of waiting for the next save.
    explicit SaveCounter(const std::filesystem::path& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO), 0);
    }
    ~SaveCounter() { ::close(m_fd); }
    // The object owns the descriptor; a copy would close it a second time.
    SaveCounter(const SaveCounter&) = delete;
    SaveCounter& operator=(const SaveCounter&) = delete;

    // Empties the event queue and returns the renames of kelra2.cfg since the previous call, not a
    // running total. Renames of kelra2.dat are read and passed over.
    int take()
    {
        int saves = 0;
        // Events are read in place through a cast, so the buffer needs the alignment of
        // inotify_event.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // With a non-blocking descriptor an empty queue makes read return -1, which is the
            // normal end of the loop.
            if (n <= 0)
                return saves;
            // One read can deliver several events of different length. Each is the fixed header
            // plus `len` bytes of padded name, so `at` must advance by both to land on the next
            // header.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name) == "kelra2.cfg")
                    ++saves;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
};

// Every way of closing saves, and exactly once: the close box, the window system's close
// (what the system's close keystroke does) and Esc, which closes dialogs on these desktops.
TEST_F(OptionsDialog, EveryCloseSavesExactlyOnce)
{
    struct Case
    {
        const char* name;
        std::function<void(TConfig&)> closeIt;
    };
    const Case cases[] = {
        {"close box", [](TConfig& d) { d.close(); }},
        {"window system's close", [](TConfig& d) { d.windowHandle()->close(); }},
        {"Esc", [](TConfig& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    // The dialog comes before the counter, so the files created by its constructor are not
    // counted. It is reused for all cases, which also shows that a close without any change still
    // saves.
    TConfig dialog(dir.path(), kModes, [] { return kFullHd; });
    SaveCounter counter(dir.path());
    for (const auto& c : cases) {
        // Waiting until the window is exposed makes sure that the native window exists and is on
        // screen before windowHandle() is asked to close it.
        runModal(
            dialog, nullptr,
            [](TConfig& d) { EXPECT_TRUE(QTest::qWaitForWindowExposed(&d)); }, c.closeIt);
        EXPECT_EQ(counter.take(), 1) << c.name;
        // Nothing more arrives once the dialog is gone.
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.take(), 0) << c.name;
    }
}

TEST_F(OptionsDialog, UnlistedStoredSizeShowsNoResolutionAndSavesNoResolutionLines)
{
    // Two monitors: the defaults carry the spanning size, which no display mode has.
    TConfig dialog(dir.path(), kModes, [] { return ScreenSize{3200, 1080}; });
    runModal(dialog, nullptr, [](TConfig& d) {
        // No entry is chosen as a substitute; both lists stay without a selection.
        EXPECT_EQ(control<QComboBox>(d, "Resolutions")->currentIndex(), -1);
        EXPECT_EQ(control<QListWidget>(d, "ListResolutions")->currentRow(), -1);
    });
    const std::string cfg = dir.read("kelra2.cfg");
    // rfind with position 0 is a starts-with test: BPP is the first line because WIDTH and HEIGHT
    // were left out.
    EXPECT_EQ(cfg.rfind("BPP             16\r\n", 0), 0u) << cfg;
    const std::string dat = dir.read("kelra2.dat");
    // Skipped keys are not erased from kelra2.dat, so the launcher settings keep 3200 by 1080
    // while the game config has no size at all.
    EXPECT_EQ(profileGetString(dat, "LauncherConfig", "WIDTH"), "3200");
    EXPECT_EQ(profileGetString(dat, "LauncherConfig", "HEIGHT"), "1080");
}

TEST_F(OptionsDialog, OpensCentredOverTheLauncherWindow)
{
    QWidget launcher;
    launcher.setGeometry(50, 60, 600, 400);
    launcher.show();
    TConfig dialog(dir.path(), kModes, [] { return kFullHd; });
    runModal(dialog, &launcher, [&launcher](TConfig& d) {
        // 600 - 481 = 119 is odd, so exact centring is impossible; one pixel of rounding is
        // allowed.
        const QPoint offset = d.frameGeometry().center() - launcher.frameGeometry().center();
        EXPECT_LE(offset.manhattanLength(), 1) << offset.x() << "," << offset.y();
    });

    // A launcher window hanging off the screen's left edge: the dialog stays on the screen.
    launcher.move(-500, 60);
    runModal(dialog, &launcher, [](TConfig& d) {
        // At x = -500 the launcher's centre lies near -200, so a centred dialog would start near
        // -440. It must be pushed to the left edge of the usable area instead.
        const QRect area = d.screen()->availableGeometry();
        EXPECT_EQ(d.frameGeometry().left(), area.left());
        EXPECT_TRUE(area.contains(d.frameGeometry())) << d.frameGeometry().y();
    });
}

// Real X windows: starts its own Xvfb and runs the inner test in a child process, so the
// X connection belongs to that child alone.
TEST(OptionsDialogX11, PagesOnAnXvfbServer)
{
    // With -displayfd the server picks a free display number itself and prints it on standard
    // output when it is ready. Reading that line therefore gives the number and also waits for the
    // start, and parallel runs do not collide.
    kelra::test::ChildProcess xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                    "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    const std::string display = xvfb.readLine(std::chrono::seconds(60));
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    kelra::test::TempDir dir;
    // /proc/self/exe is the running test binary. The inner test carries the DISABLED_ prefix so
    // that ordinary runs skip it; it depends on the environment set here.
    const auto result = kelra::test::RunProcess(
        {"/proc/self/exe", "--gtest_also_run_disabled_tests",
         "--gtest_filter=OptionsDialogX11.DISABLED_Inner"},
        {"DISPLAY=:" + display, "QT_QPA_PLATFORM=xcb", "KELRA_OPTIONS_DIR=" + dir.path().string()},
        std::chrono::seconds(120));
    // Passes the child's output on, since its failed expectations would otherwise be seen only as
    // a non-zero exit code.
    std::cout << result.output;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(dir.read("kelra2.cfg"), golden("first-close-1920x1080.cfg"));
    // The dialog that asks the X server for its modes and size: a fresh installation on this
    // one-screen server selects the screen's size and saves it.
    const std::string cfg = dir.read("platform/kelra2.cfg");
    EXPECT_EQ(cfg.rfind("WIDTH              1280\r\nHEIGHT             1024\r\nBPP", 0), 0u) << cfg;
    xvfb.kill(SIGTERM);
    xvfb.wait();
}

TEST(OptionsDialogX11, DISABLED_Inner)
{
    kelra::test::QtApp();
    // With another platform plugin the test could pass without ever talking to the X server.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const char* folder = std::getenv("KELRA_OPTIONS_DIR");
    ASSERT_NE(folder, nullptr);
    TConfig dialog(folder, kModes, [] { return kFullHd; });
    runModal(dialog, nullptr, [](TConfig& d) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d, 20000));
        EXPECT_EQ(d.size(), QSize(481, 225));
        grabPages(d, "xvfb");
    });

    // A separate folder, because existing files are never replaced by defaults: in the first
    // folder this dialog would find what the previous one had saved.
    const std::filesystem::path platformFolder = std::filesystem::path(folder) / "platform";
    std::filesystem::create_directory(platformFolder);
    TConfig fromServer(platformFolder);
    // 1280x1024 is the screen size given to Xvfb, so the default came from the server and not from
    // kFullHd.
    EXPECT_EQ(ReadFile(platformFolder / "kelra2.dat"), DefaultLauncherSettingsText({1280, 1024}));
    runModal(fromServer, nullptr, [](TConfig& d) {
        auto* shown = control<QComboBox>(d, "Resolutions");
        EXPECT_GE(shown->count(), 1);
        EXPECT_EQ(shown->currentText(), "1280x1024");
        EXPECT_EQ(control<QListWidget>(d, "ListResolutions")->currentItem()->text(), "1280,1024");
    });
}

// No X server answers (a Wayland session without XWayland): the default files take the
// desktop from the toolkit's screens. Two screens of 1920 by 1080 and 1280 by 1024 side by
// side span 3200 by 1080.
TEST(OptionsDialogNoX, DefaultsTakeTheToolkitsScreens)
{
    kelra::test::TempDir dir;
    const auto screens = dir.write("screens.json", R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1920, "height": 1080},
        {"name": "right", "x": 1920, "y": 0, "width": 1280, "height": 1024}]})");
    std::filesystem::create_directory(dir / "game");
    // Runs in a child because the platform and its screens are fixed when the Qt application
    // starts.
    const auto result = kelra::test::RunProcess(
        {"/proc/self/exe", "--gtest_also_run_disabled_tests",
         "--gtest_filter=OptionsDialogNoX.DISABLED_Inner"},
        {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen:configfile=" + screens.string(),
         "KELRA_OPTIONS_DIR=" + (dir / "game").string()},
        std::chrono::seconds(120));
    std::cout << result.output;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    // The width spans both screens, 1920 + 1280 = 3200, while the height is that of the taller
    // one, 1080.
    EXPECT_EQ(dir.read("game/kelra2.dat"), DefaultLauncherSettingsText({3200, 1080}));
    EXPECT_EQ(dir.read("game/kelra2.cfg"), DefaultGameConfigText({3200, 1080}));
}

TEST(OptionsDialogNoX, DISABLED_Inner)
{
    kelra::test::QtApp();
    // Confirms that both configured screens were taken over; otherwise the sizes checked by the
    // parent would mean nothing.
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const char* folder = std::getenv("KELRA_OPTIONS_DIR");
    ASSERT_NE(folder, nullptr);
    // Constructing the dialog is enough to create both default files. It is never shown, so no
    // save replaces them before the parent compares them.
    TConfig dialog(folder);
}
