/*
 * Finds the running program's own file by reading the /proc/self/exe link, and its folder by
 * dropping the last path component.
 */
#include "kelra/common/ExePath.h"

#include <system_error>

namespace kelra {

std::filesystem::path ExecutablePath()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw std::system_error(ec, "cannot find the own executable");
    return p;
}

std::filesystem::path ExecutableFolder()
{
    return ExecutablePath().parent_path();
}

} // namespace kelra
