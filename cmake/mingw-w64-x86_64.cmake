# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compilers.
#
# The -posix compilers are named explicitly: the default alternative is the
# win32 thread model, whose C++ runtime has no std::thread or std::mutex.
# The libraries built by scripts/windows-deps (SQLite, libdeflate, GoogleTest)
# live under build/windows/deps; mingw's own zlib lives in the sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZEL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZEL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

get_filename_component(ZEL_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT DEFINED ZEL_WINDOWS_DEPS)
  set(ZEL_WINDOWS_DEPS "${ZEL_SOURCE_ROOT}/build/windows/deps")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${ZEL_MINGW_TRIPLE} ${ZEL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks only at the cross-built libraries (FindPkgConfig adds the
# prefix path's lib/pkgconfig).
list(APPEND CMAKE_PREFIX_PATH ${ZEL_WINDOWS_DEPS})
set(ENV{PKG_CONFIG_LIBDIR} "${ZEL_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# Programs run through wine: test discovery and the tests themselves.
find_program(ZEL_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ZEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_WINE})
endif()

# The C and C++ runtimes are linked in statically, so the DLL and the
# programs need no mingw DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
