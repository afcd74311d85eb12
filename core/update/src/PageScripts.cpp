/*
 * Builds the JavaScript calls that report progress to a page; status text first passes through
 * EscapeScriptString, which prepares it for a double-quoted string.
 */
#include "kelra/core/update/PageScripts.h"

namespace kelra::update {

std::string EscapeScriptString(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
        // The backslash needs escaping itself, or one in the text would join with the character
        // after it.
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            // Other bytes, those of UTF-8 sequences included, are copied unchanged.
            out += c;
        }
    }
    return out;
}

std::string ProgressInfoScript(std::string_view statusText)
{
    std::string script = "appSetProgressInfo(\"";
    script += EscapeScriptString(statusText);
    script += "\");";
    return script;
}

std::string ProgressSizeScript(long long bar, long long value)
{
    return "appSetProgressSize(" + std::to_string(bar) + ", " + std::to_string(value) + ");";
}

} // namespace kelra::update
