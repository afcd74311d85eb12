// What the programs read of the system: the Windows directory (terms flag), the rights and
// the account-control switch, and the code page of the error log.
#include "Child.h"
#include "kelra/bridge/GameStart.h"
#include "kelra/common/ErrorLog.h"
#include "kelra/common/MachineFolder.h"
#include "kelra/platform/Platform.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <shlobj.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using kelra::roElevate;
using kelra::roWait;
using kelra::test::HelperPath;

TEST(TermsFlag, LivesInTheWindowsDirectory)
{
    const wchar_t* systemRoot = _wgetenv(L"SystemRoot");
    ASSERT_NE(systemRoot, nullptr);
    const auto folder = kelra::MachineFolder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(::CompareStringOrdinal(folder->c_str(), -1, systemRoot, -1, TRUE), CSTR_EQUAL)
        << folder->u8string().size();
    EXPECT_TRUE(fs::is_directory(*folder));
    ASSERT_EQ(kelra::TermsFlagPath(), *folder / "vardo2_validated.ini");

    const fs::path flag = *kelra::TermsFlagPath();
    fs::remove(flag);
    EXPECT_FALSE(kelra::TermsAccepted());
    kelra::AcceptTerms();
    EXPECT_TRUE(fs::is_regular_file(flag));
    EXPECT_TRUE(kelra::TermsAccepted());
    fs::remove(flag);
}

TEST(Rights, AdministratorAsTheShellSeesIt)
{
    const bool administrator = kelra::IsAdministrator();
    EXPECT_EQ(administrator, ::IsUserAnAdmin() != FALSE);
    std::cout << "IsAdministrator " << administrator << ", IsUACEnabled " << kelra::IsUACEnabled()
              << "\n";
}

// The account-control switch in the registry of the machine, set for each case and put back
// as it was afterwards.
class AccountControl : public testing::Test
{
protected:
    static constexpr const wchar_t* kKey =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

    void SetUp() override
    {
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0,
                                    KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key, nullptr),
                  ERROR_SUCCESS)
            << "the machine's policies cannot be written here";
        DWORD type = 0;
        DWORD size = sizeof m_saved;
        if (::RegQueryValueExW(m_key, L"EnableLUA", nullptr, &type, m_saved, &size) ==
            ERROR_SUCCESS) {
            m_savedType = type;
            m_savedSize = size;
        }
    }
    void TearDown() override
    {
        if (!m_key)
            return;
        if (m_savedType)
            ::RegSetValueExW(m_key, L"EnableLUA", 0, *m_savedType, m_saved, m_savedSize);
        else
            ::RegDeleteValueW(m_key, L"EnableLUA");
        ::RegCloseKey(m_key);
    }
    void set(DWORD type, const void* data, DWORD size)
    {
        ASSERT_EQ(
            ::RegSetValueExW(m_key, L"EnableLUA", 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
    }
    void remove() { ::RegDeleteValueW(m_key, L"EnableLUA"); }

private:
    HKEY m_key = nullptr;
    BYTE m_saved[64] = {};
    DWORD m_savedSize = 0;
    std::optional<DWORD> m_savedType;
};

TEST_F(AccountControl, OnOnlyForANonZeroNumber)
{
    const DWORD one = 1, zero = 0, two = 2;
    const unsigned long long wide = 1;
    const wchar_t text[] = L"1";
    struct Case
    {
        const char* what;
        DWORD type;
        const void* data;
        DWORD size;
        bool on;
    };
    const Case cases[] = {
        {"1", REG_DWORD, &one, sizeof one, true},
        {"2", REG_DWORD, &two, sizeof two, true},
        {"0", REG_DWORD, &zero, sizeof zero, false},
        {"text \"1\"", REG_SZ, text, sizeof text, false},
        {"64-bit 1", REG_QWORD, &wide, sizeof wide, false},
    };
    remove();
    EXPECT_FALSE(kelra::IsUACEnabled()) << "no value";
    for (const auto& c : cases) {
        set(c.type, c.data, c.size);
        EXPECT_EQ(kelra::IsUACEnabled(), c.on) << c.what;
        // With the switch on, the start asks for "runas"; an elevated caller (and wine) gets
        // no prompt, so the program runs either way.
        EXPECT_EQ(kelra::ShellRun(HelperPath(), "exit 4", roElevate | roWait), 4) << c.what;
    }
}

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(ErrorLog, WrittenInTheAnsiCodePageOneDefaultCharacterPerMissingCharacter)
{
    // The prefix's code page follows the Unix locale wine starts in.
    ASSERT_EQ(::GetACP(), 1252u) << "run under a Western locale";
    kelra::SetErrorLogName("windows_platform_tests.err");
    const fs::path log = kelra::ErrorLogPath();
    fs::remove(log);
    // Latin letters the code page has, an arrow and a CJK letter it lacks, and a character
    // beyond 16 bits (two UTF-16 units) that it lacks as well.
    kelra::WriteErrorLog("Houve um erro no processamento de atualização → 中 😀 [cod: 10]");
    const std::string bytes = readBytes(log);
    const std::string expected =
        "] Houve um erro no processamento de atualiza\xE7\xE3o ? ? ? [cod: 10]\r\n";
    ASSERT_GE(bytes.size(), expected.size());
    EXPECT_EQ(bytes.substr(bytes.size() - expected.size()), expected);
    EXPECT_EQ(bytes.front(), '[');
    fs::remove(log);
}

} // namespace
