#pragma once
// The user's regional formats as the system keeps them: on Windows the regional settings
// (GetLocaleInfoW), on POSIX the environment's locale. The C++ runtime's own locale is not
// asked: MinGW's knows only the "C" locale, so every Windows player would get its ".".

namespace kelra {

// The decimal separator of the user's number format ('.' when the system has none, or one
// beyond ASCII).
char UserDecimalSeparator();

} // namespace kelra
