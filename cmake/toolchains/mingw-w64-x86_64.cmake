# Cross build for 64-bit Windows with Debian's mingw-w64 compiler, the POSIX
# thread variant (std::thread and std::mutex need it). The C and C++ runtimes
# are linked statically into every executable and DLL, so that only the
# project's own DLLs sit beside them. Executables run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(ACCESSLOGGER_WINE NAMES wine wine64)
if(ACCESSLOGGER_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ACCESSLOGGER_WINE})
endif()
