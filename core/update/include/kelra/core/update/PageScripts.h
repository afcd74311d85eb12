#pragma once
// The one-line scripts the launcher runs in the news page. Shared by the update engine and
// the window, so both write the page's functions the same way.

#include <string>
#include <string_view>

namespace kelra::update {

inline constexpr std::string_view kPlayGameStatusScript = "appPlayGameStatus(\"enable\");";
inline constexpr std::string_view kShowTermsScript = "appShowTerms();";

// The text as the body of a double-quoted script string: backslash, double quote, CR and LF
// escaped; every other character kept as it is.
std::string EscapeScriptString(std::string_view text);

// appSetProgressInfo("<escaped text>");
std::string ProgressInfoScript(std::string_view statusText);

// appSetProgressSize(<bar>, <value>);
std::string ProgressSizeScript(long long bar, long long value);

} // namespace kelra::update
