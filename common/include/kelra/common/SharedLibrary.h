#pragma once

#include <string>

namespace kelra {

// A shared library loaded at run time, for the ones a program needs only for part of its work
// and should not pay for at start. The library stays loaded for the rest of the process:
// the libraries loaded this way keep process-wide state (their global initialisation, threads
// of their own), and unloading them under code that may still run is not safe.
class SharedLibrary
{
public:
    // Loads `name` (a file name the system's search finds, e.g. "libcurl.so.4"). Throws
    // std::runtime_error with the system's reason when it cannot.
    explicit SharedLibrary(const std::string& name);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of an exported function; throws std::runtime_error naming it when missing.
    void* symbol(const char* name) const;

    template <typename Function> void bind(Function*& target, const char* name) const
    {
        target = reinterpret_cast<Function*>(symbol(name));
    }

private:
    std::string m_name;
    void* m_handle = nullptr;
};

} // namespace kelra
