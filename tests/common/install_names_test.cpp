/*
 * Checks two rules for names of files to install: how a name is split into parts or refused, and
 * which names are kept for the launcher itself. Both tests are tables of spellings, with the near
 * misses that must get the opposite answer.
 */
#include "kelra/common/InstallNames.h"

#include <gtest/gtest.h>

namespace {

using kelra::InstallNameParts;
using kelra::IsReservedInstallName;

TEST(InstallNames, PartsOnlyOfNamesThatStayInsideOnEverySystem)
{
    using Parts = std::vector<std::string>;
    struct Case
    {
        // Holds a NUL in one row, which is built with an explicit length; as a plain C string it
        // would end at "a" and be accepted.
        std::string name;
        std::optional<Parts> parts; // nothing: refused
    };
    // An empty name gives an engaged, empty list, which is not the same as a refusal. Both slashes
    // separate, and empty or "." parts drop out, but a ".." part is refused rather than resolved,
    // even in "a/../", which would stay inside.
    const Case cases[] = {
        {"data/a.pak", Parts{"data", "a.pak"}},
        {"data\\sub//./a.pak", Parts{"data", "sub", "a.pak"}},
        {"", Parts{}},
        {"a..b/c..", Parts{"a..b", "c.."}},
        {"../x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\\\server\\share", std::nullopt},
        {"C:\\x", std::nullopt},
        {"c:x", std::nullopt},
        {"a/C:/b", std::nullopt},
        {"a\\c:\\b", std::nullopt},
        {"file:stream", std::nullopt},
        {"data/a.pak::$DATA", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        // Windows drops a part's trailing dots and blanks: these could name the parent there.
        {"a/.. /x", std::nullopt},
        {"a/../", std::nullopt},
        {"a\\. .\\x", std::nullopt},
        {"... /x", std::nullopt},
        {"a/ /x", std::nullopt},
        {"a/.x/ b", Parts{"a", ".x", " b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstallNameParts(c.name), c.parts) << c.name;
}

TEST(InstallNames, TheLaunchersOwnFilesAreReservedHoweverTheyAreSpelt)
{
    for (const char* name : {"kelra2.settings",
                             "KELRA2.SETTINGS",
                             "./kelra2.settings",
                             "kelra2.settings.",
                             "kelra2.settings . ",
                             "kelra2.settings/x",
                             "launcher",
                             "launcher/accepted-release",
                             "Launcher\\accepted-release",
                             "kelra2launcher",
                             "kelra2launcher.exe",
                             "ZulLauncher",
                             "zullauncher.EXE",
                             "temp.data",
                             "kelra2.cfg",
                             "kelra2.dat",
                             "kelra2launcher.err",
                             "kelra2launcher-crash.err",
                             "ZulLauncher.err",
                             "data/a.pak.kelrapart",
                             "data/a.pak.KelraResume",
                             "x.zuldata",
                             "data/a.kelra-part",
                             ".kelrastaging/1/a"})
        EXPECT_TRUE(IsReservedInstallName(name)) << name;
    // Fixed names count only as the whole first part, so "data/launcher" and "launchers" are free.
    // False does not mean a name may be used: "../kelra2.settings" is not reserved, yet its ".."
    // makes InstallNameParts refuse it, so a caller needs both checks.
    for (const char* name : {"", "data/kelra2.settings", "pack/temp.data", "data/launcher",
                             "launchers", "kelra2.settings2", "data/a.pak", "temp.data.txt",
                             "data/x.err", "../kelra2.settings", "c:kelra2.settings"})
        EXPECT_FALSE(IsReservedInstallName(name)) << name;
}

} // namespace
