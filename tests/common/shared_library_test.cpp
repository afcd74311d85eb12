// Loading a library at run time: found libraries and functions, and failures that name what
// was missing (the update's error then says which library a player's system lacks).

#include "kelra/common/SharedLibrary.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {

struct LoadCase
{
    const char* library;
    const char* function;
    const char* expectedError; // empty: loads
};

const LoadCase kLoadCases[] = {
    {"libz.so.1", "zlibVersion", ""},
    {"libkelra-no-such-library.so.9", "zlibVersion", "libkelra-no-such-library.so.9"},
    {"libz.so.1", "kelra_no_such_function", "kelra_no_such_function"},
};

class SharedLibraryLoad : public testing::TestWithParam<LoadCase>
{};

TEST_P(SharedLibraryLoad, FindsWhatExistsAndNamesWhatIsMissing)
{
    const LoadCase& c = GetParam();
    try {
        const kelra::SharedLibrary library(c.library);
        using Version = const char* (*)();
        Version version = nullptr;
        library.bind(version, c.function);
        EXPECT_STREQ(c.expectedError, "") << "loaded";
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(std::string(version()).substr(0, 1), "1"); // zlib 1.x
    } catch (const std::runtime_error& error) {
        ASSERT_STRNE(c.expectedError, "") << error.what();
        EXPECT_NE(std::string(error.what()).find(c.expectedError), std::string::npos)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedLibraryLoad, testing::ValuesIn(kLoadCases));

} // namespace
