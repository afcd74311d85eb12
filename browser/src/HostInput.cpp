/*
 * Turns the window's mouse, key and text input into the JSON parameters of the protocol's input
 * commands. Each function works from its arguments alone, with no shared state and nothing sent,
 * so the caller picks the command and the order. Flags pass through small mapping helpers that
 * mouse, key and text events share. Text is cut into whole UTF-8 characters, each becoming an
 * event of its own, and a single code point is first encoded by Utf8().
 */
#include "HostInput.h"

namespace kelra::browser {

namespace {

// The protocol's modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
int protocolModifiers(std::uint32_t flags)
{
    // Bits add up: Ctrl with Shift gives 2 | 8 = 10. No flag is mapped to Meta, so bit 4 stays
    // clear.
    int m = 0;
    if (flags & EVENTFLAG_ALT_DOWN)
        m |= 1;
    if (flags & EVENTFLAG_CONTROL_DOWN)
        m |= 2;
    if (flags & EVENTFLAG_SHIFT_DOWN)
        m |= 8;
    return m;
}

// The protocol's "buttons" bits: left 1, right 2, middle 4.
int protocolButtons(std::uint32_t flags)
{
    int b = 0;
    if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON)
        b |= 1;
    if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON)
        b |= 2;
    if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON)
        b |= 4;
    return b;
}

// The left button and any value not listed share the result 1, so a click names some button in
// every case.
int buttonBit(MouseButtonType button)
{
    switch (button) {
    case MouseButtonType::MBT_MIDDLE:
        return 4;
    case MouseButtonType::MBT_RIGHT:
        return 2;
    case MouseButtonType::MBT_LEFT:
        break;
    }
    return 1;
}

// Expects one single bit or 0. A combination such as 3 would come out as "none", which is why
// MouseMoveParams picks one bit first.
const char* buttonName(int bit)
{
    return bit == 1 ? "left" : bit == 2 ? "right" : bit == 4 ? "middle" : "none";
}

// The length of the UTF-8 sequence a lead byte starts (0 for a continuation or bad byte).
std::size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 would lead beyond
    // U+10FFFF, so both ranges fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

} // namespace

Json MouseClickParams(const MouseEvent& event, MouseButtonType button, bool mouseUp, int clickCount)
{
    // The flags may or may not already count the button that changed, so its bit is forced to the
    // state after the event. Releasing left while right is held turns 3 into 2; pressing left with
    // no flag set turns 0 into 1.
    int buttons = protocolButtons(event.modifiers);
    if (mouseUp)
        buttons &= ~buttonBit(button);
    else
        buttons |= buttonBit(button);
    return {{"type", mouseUp ? "mouseReleased" : "mousePressed"},
            {"x", event.x},
            {"y", event.y},
            {"modifiers", protocolModifiers(event.modifiers)},
            {"button", buttonName(buttonBit(button))},
            {"buttons", buttons},
            {"clickCount", clickCount}};
}

Json MouseMoveParams(const MouseEvent& event, bool mouseLeave)
{
    const int buttons = protocolButtons(event.modifiers);
    // "button" takes one name although several may be held: left wins over right, right over
    // middle. With right and middle down, buttons is 6 and the name is "right".
    const int held = (buttons & 1) ? 1 : (buttons & 2) ? 2 : (buttons & 4) ? 4 : 0;
    // Leaving the view is a move to a point outside it: the page sees the pointer leave
    // every element.
    return {{"type", "mouseMoved"},           {"x", mouseLeave ? -1 : event.x},
            {"y", mouseLeave ? -1 : event.y}, {"modifiers", protocolModifiers(event.modifiers)},
            {"button", buttonName(held)},     {"buttons", buttons}};
}

Json MouseWheelParams(const MouseEvent& event, int deltaX, int deltaY)
{
    // The protocol counts like the page's wheel events: positive = content moves up/left.
    return {{"type", "mouseWheel"}, {"x", event.x},
            {"y", event.y},         {"modifiers", protocolModifiers(event.modifiers)},
            {"deltaX", -deltaX},    {"deltaY", -deltaY}};
}

Json KeyParams(const KeyEvent& event)
{
    // Everything but a key-up becomes "rawKeyDown", which carries no text;
    // OffscreenBrowser::sendKeyEvent() therefore routes character events elsewhere before calling
    // this.
    return {{"type", event.kind == KeyEventType::KEYEVENT_KEYUP ? "keyUp" : "rawKeyDown"},
            {"windowsVirtualKeyCode", event.windows_key_code},
            {"nativeVirtualKeyCode", event.native_key_code},
            {"modifiers", protocolModifiers(event.modifiers)}};
}

std::vector<Json> TextParams(std::string_view utf8, std::uint32_t modifiers)
{
    std::vector<Json> events;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t length = sequenceLength(static_cast<unsigned char>(utf8[i]));
        // end starts one past i, so even a bad byte moves the loop on. For E2 82 41 the lead byte
        // promises 3, but 41 is no continuation byte: end - i is 2, both bytes are dropped, and 41
        // is typed as "A" next.
        std::size_t end = i + 1;
        while (end < utf8.size() && end < i + length &&
               (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            ++end;
        if (length != 0 && end - i == length) {
            const std::string text(utf8.substr(i, length));
            events.push_back({{"type", "char"},
                              {"text", text},
                              {"unmodifiedText", text},
                              {"modifiers", protocolModifiers(modifiers)}});
        }
        i = end;
    }
    return events;
}

std::string Utf8(char32_t cp)
{
    // The lead byte holds the highest bits and each further byte six more: U+20AC becomes E2 82
    // AC. Surrogates and values past 0x10FFFF leave the result empty, from which TextParams makes
    // no event.
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        if (cp >= 0xD800 && cp < 0xE000)
            return {};
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

} // namespace kelra::browser
