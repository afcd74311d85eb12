#pragma once
// The parts of starting the browser on Windows that are plain data: the command line and the
// block through which a C runtime hands its descriptors to a child (STARTUPINFO's cbReserved2
// and lpReserved2). Separate so that tests can check them byte by byte.

#include <cstdint>
#include <string>
#include <vector>

namespace kelra::browser {

// One inherited descriptor: the handle's value and whether it is a pipe.
struct InheritedFd
{
    std::uint64_t handle = 0; // 0: the descriptor is closed in the child
    bool pipe = false;
};

// The C runtime's layout: a 32-bit count n, then n flag bytes (open, pipe, ...), then n
// handle values of the child's pointer size (handleSize 4 or 8), packed without padding. The
// child's size counts, not ours: a 32-bit launcher starting a 64-bit browser writes 8-byte
// values. A closed descriptor has flags 0 and the value -1.
std::vector<std::uint8_t> CrtDescriptorBlock(const std::vector<InheritedFd>& fds,
                                             unsigned handleSize);

// The command line whose parsing by the child's C runtime gives exactly args (UTF-16).
std::wstring CommandLine(const std::vector<std::wstring>& args);

} // namespace kelra::browser
