/*
 * Each change first records the variable's earlier state in a map, and the destructor restores
 * from it, so the guard must live as long as the code that depends on the changed values.
 */
#pragma once
// Sets or removes environment variables for one test and puts them back afterwards.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

class EnvGuard
{
public:
    EnvGuard() = default;
    ~EnvGuard()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(const std::string& name, const std::string& value)
    {
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name)
    {
        save(name);
        ::unsetenv(name.c_str());
    }

private:
    void save(const std::string& name)
    {
        // Only the first change records, or a second one would save the test's own value as the
        // original.
        if (m_saved.count(name))
            return;
        const char* v = std::getenv(name.c_str());
        // nullopt marks a variable that was absent, which is removed again rather than left empty.
        m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};
