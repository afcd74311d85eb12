#pragma once

#include <atomic>
#include <memory>
#include <mutex>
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

// A table of a library's functions, made by the first caller that needs it. A failed load is
// not remembered (a later caller tries again); once loaded, no lock is taken, since every
// call into the library asks for the table. The table is never freed, like the library: a
// worker the process did not stop before it exits may still call through it while static
// objects are destroyed.
template <typename Table> class LoadedOnce
{
public:
    template <typename Load> const Table& get(Load load)
    {
        if (const Table* table = m_loaded.load(std::memory_order_acquire))
            return *table;
        std::lock_guard guard(m_lock);
        if (!m_table) {
            m_table = load().release();
            m_loaded.store(m_table, std::memory_order_release);
        }
        return *m_table;
    }

private:
    std::atomic<const Table*> m_loaded{nullptr};
    std::mutex m_lock;
    const Table* m_table = nullptr;
};

} // namespace kelra
