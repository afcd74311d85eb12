#pragma once
// The window's input as the protocol's Input.dispatch* parameters.

#include <cstdint>
#include <kelra/browser/OffscreenBrowser.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kelra::browser {

using Json = nlohmann::json;

Json MouseClickParams(const MouseEvent& event, MouseButtonType button, bool mouseUp,
                      int clickCount);
Json MouseMoveParams(const MouseEvent& event, bool mouseLeave);
Json MouseWheelParams(const MouseEvent& event, int deltaX, int deltaY);
// A key going down or up (no text).
Json KeyParams(const KeyEvent& event);
// One "char" event for each character of utf8, its bytes taken as they are. Bytes that
// start no character (a broken sequence) type nothing.
std::vector<Json> TextParams(std::string_view utf8, std::uint32_t modifiers);
// One code point as UTF-8 ("" for a surrogate or beyond U+10FFFF).
std::string Utf8(char32_t codePoint);

} // namespace kelra::browser
