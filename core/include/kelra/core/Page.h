#pragma once

#include <string>

namespace kelra {

// The news page as the engine and the window see it: a place to run one line of script in
// the main frame. Callable from any thread; scripts run in the order of the calls and
// nothing comes back.
class Page
{
public:
    virtual ~Page() = default;
    virtual void runScript(const std::string& code) = 0;
};

} // namespace kelra
