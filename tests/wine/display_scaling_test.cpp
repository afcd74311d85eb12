// The launcher's windows at 125 %, 150 % and 200 % display scaling under wine: the prefix's
// DPI setting (HKCU\Control Panel\Desktop, LogPixels, which wine 8 reads for every program it
// starts) is set for the row, and the Windows suite's DisplayScaling test runs in a program
// started then: the options dialog's every text fits its control, the main window keeps its
// pixels, and the screenshots of both go to the suite's screenshot folder
// (build/win64/tests/windows/launcher/screenshots/scaling-<DPI>-*.bmp).
#include "WineDesktop.h"

#include "kelra/test/Wine.h"

#include <gtest/gtest.h>
#include <string>

namespace kelra::test {
namespace {

using namespace std::chrono_literals;

std::string Probe(const WineDesktop& desktop, std::vector<std::string> args)
{
    const auto result = desktop.run(Win64BuildFile("tests/windows/tools/kelra_window_probe.exe"),
                                    std::move(args), 60s);
    if (!result.exited || result.exitCode != 0)
        throw std::runtime_error("the window probe failed");
    return result.output;
}

// The prefix at the row's DPI for the object's life, then as it was.
class PrefixDpi
{
public:
    PrefixDpi(const WineDesktop& desktop, int dpi) : m_desktop(desktop)
    {
        m_before = std::stoi(Probe(desktop, {"log-pixels"}));
        m_set = std::stoi(Probe(desktop, {"log-pixels", std::to_string(dpi)}));
    }
    ~PrefixDpi()
    {
        try {
            Probe(m_desktop, {"log-pixels", std::to_string(m_before)});
        } catch (...) {
        }
    }
    PrefixDpi(const PrefixDpi&) = delete;
    PrefixDpi& operator=(const PrefixDpi&) = delete;
    int set() const { return m_set; }

private:
    const WineDesktop& m_desktop;
    int m_before = 0;
    int m_set = 0;
};

class DisplayScaling : public ::testing::TestWithParam<int>
{};

TEST_P(DisplayScaling, OptionsDialogAndMainWindowKeepTheirPixelLayout)
{
    WineDesktop desktop;
    const PrefixDpi dpi(desktop, GetParam());
    ASSERT_EQ(dpi.set(), GetParam());
    const auto run =
        desktop
            .start(Win64BuildFile("tests/windows/launcher/launcher_windows_tests.exe"),
                   {"--gtest_filter=DisplayScaling.*"},
                   {"KELRA_EXPECTED_DPI=" + std::to_string(GetParam())})
            ->wait(120s);
    ASSERT_TRUE(run.exited) << "the Windows test did not end:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Dpi, DisplayScaling, ::testing::Values(120, 144, 192),
                         [](const auto& row) { return std::to_string(row.param); });

} // namespace
} // namespace kelra::test
