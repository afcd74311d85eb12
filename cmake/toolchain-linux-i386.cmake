# 32-bit x86 Linux: the portable layers built with the sizes the shipped i686 Windows build has
# (32-bit size_t, long and pointers), their suites run under qemu-i386 because these machines
# refuse 32-bit code natively. The host compiler with -m32 (g++-multilib) and Debian's i386
# multiarch libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# File offsets are 64-bit as on Windows; glibc's 32-bit default would be 32.
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# ctest starts the suites through it; the children they start need the binfmt_misc entry
# that scripts/test.sh registers.
find_program(KELRA_QEMU_I386 NAMES qemu-i386-static qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KELRA_QEMU_I386})
