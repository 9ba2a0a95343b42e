# Cross build of the Windows launcher (windows/386) with Debian's mingw-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(mingwPrefix i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
