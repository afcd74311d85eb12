#pragma once
// The stand-in browser's scripted page: the dialogs a page opens and on what, read from a file
// of lines "WHEN | TYPE | MESSAGE" (see standin_browser.cpp). Blank lines and lines starting
// with "#" are skipped. A rule waiting for a file stands for the user's click: the suite
// makes the file when it wants the page to act.

#include <filesystem>
#include <string>
#include <vector>

namespace kelra::test {

enum class PageTrigger { Load, Evaluated, FileAppeared };

struct PageDialogRule
{
    PageTrigger trigger = PageTrigger::Load;
    std::string seen; // Evaluated: the text an expression must contain; FileAppeared: the file
    std::string type; // alert, confirm or prompt
    std::string message;
    bool done = false;

    bool matches(PageTrigger what, const std::string& expression) const;
};

// False with the reason when the file cannot be read or a line is not a rule.
bool ReadPageScript(const std::filesystem::path& file, std::vector<PageDialogRule>& rules,
                    std::string& why);

} // namespace kelra::test
