# Cross-compiles the Qt-free libraries for 64-bit Windows with mingw-w64.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-toolchain.cmake)
# Static runtime, so the test programs run under Wine without copying DLLs around.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
