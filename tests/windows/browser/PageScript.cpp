/*
 * Turns a script file into a list of dialog rules and tells which of them a page event sets off.
 * ReadPageScript trims and filters the lines, and readRule splits each remaining one into trigger,
 * type and message. Afterwards matches compares a rule with an event; it neither reads nor sets
 * done, which is left to its caller.
 */
#include "PageScript.h"

#include <fstream>

namespace kelra::test {

namespace {

// Carriage return counts as blank because the script is read in binary, where CRLF lines keep it.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool readRule(const std::string& line, PageDialogRule& rule)
{
    const auto bar1 = line.find('|');
    // Only the first two bars separate, so "load | alert | a|b" has the message "a|b". A missing
    // first bar passes npos on, and one check covers both.
    const auto bar2 = bar1 == std::string::npos ? bar1 : line.find('|', bar1 + 1);
    if (bar2 == std::string::npos)
        return false;
    const std::string when = trimmed(line.substr(0, bar1));
    rule.type = trimmed(line.substr(bar1 + 1, bar2 - bar1 - 1));
    rule.message = trimmed(line.substr(bar2 + 1));
    if (rule.type != "alert" && rule.type != "confirm" && rule.type != "prompt")
        return false;
    if (when == "load") {
        rule.trigger = PageTrigger::Load;
        return true;
    }
    if (when.rfind("after ", 0) == 0 && when.size() > 6) {
        rule.trigger = PageTrigger::Evaluated;
        // Skips the six characters of "after "; trimming again drops further blanks, so "after
        // login" waits for "login".
        rule.seen = trimmed(when.substr(6));
        return true;
    }
    if (when.rfind("when ", 0) == 0 && when.size() > 5) {
        rule.trigger = PageTrigger::FileAppeared;
        rule.seen = trimmed(when.substr(5));
        return true;
    }
    return false;
}

} // namespace

// The expression matters only to Evaluated rules; a Load rule matches on the trigger alone.
bool PageDialogRule::matches(PageTrigger what, const std::string& expression) const
{
    if (what != trigger)
        return false;
    if (trigger == PageTrigger::Evaluated)
        return expression.find(seen) != std::string::npos;
    if (trigger == PageTrigger::FileAppeared) {
        std::error_code ec;
        // The path is taken as UTF-8, not in the ANSI code page. An error in the lookup counts as
        // the file not being there.
        return std::filesystem::exists(std::filesystem::u8path(seen), ec);
    }
    return true;
}

bool ReadPageScript(const std::filesystem::path& file, std::vector<PageDialogRule>& rules,
                    std::string& why)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const auto name = file.u8string();
        why = "cannot read " + std::string(name.begin(), name.end());
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        PageDialogRule rule;
        if (!readRule(text, rule)) {
            why = "not a rule: " + text;
            return false;
        }
        // Appended to what the caller passed in; rules read before a bad line stay in the list.
        rules.push_back(std::move(rule));
    }
    return true;
}

} // namespace kelra::test
