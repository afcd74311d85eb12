#include "kelra/common/SharedLibrary.h"

#include <dlfcn.h>
#include <stdexcept>

namespace kelra {

namespace {

std::string LastError()
{
    const char* text = dlerror();
    return text ? text : "unknown reason";
}

} // namespace

SharedLibrary::SharedLibrary(const std::string& name) : m_name(name)
{
    // Global: what the library brings (its own dependencies) is then found like a dependency
    // of the program, so the program's own definitions that stand in for some of them keep
    // taking precedence and can still reach the library's with RTLD_NEXT.
    m_handle = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!m_handle)
        throw std::runtime_error("the library " + name + " could not be loaded: " + LastError());
}

void* SharedLibrary::symbol(const char* name) const
{
    dlerror();
    void* address = dlsym(m_handle, name);
    if (!address)
        throw std::runtime_error("the library " + m_name + " has no function " + name + ": " +
                                 LastError());
    return address;
}

} // namespace kelra
