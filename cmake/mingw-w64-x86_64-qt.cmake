# Cross build of the window for 64-bit Windows against the Qt that scripts/qt-windows
# builds (its folder in TREVIK4_QT_WINDOWS). Unlike the command-line tool's static
# build, the C++ runtime is the DLLs that Qt itself uses (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1): one runtime in the process, so an exception crosses Qt's frames
# with the unwinder that threw it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(TREVIK4_QT_WINDOWS "" CACHE PATH "Qt built for Windows by scripts/qt-windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TREVIK4_QT_WINDOWS)
# The Qt folder is a second root next to mingw's, so that only Windows libraries and
# headers are ever found; Qt adds QT_HOST_PATH (moc, rcc, uic) itself.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${TREVIK4_QT_WINDOWS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH /) # each root itself, where Qt keeps lib/cmake
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
