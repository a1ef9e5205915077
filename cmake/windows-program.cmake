# Cross-compiles the whole program for 64-bit Windows with mingw-w64, against the libraries that
# scripts/build_windows_deps.sh builds into its cache folder (Qt, libcurl, PortAudio, fmt and
# the header-only ones). The folder is DORVELLA_WINDOWS_DEPS when set, else the one the script
# names for the installed Debian versions. Qt's build tools (moc, rcc, uic) are the host's.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-toolchain.cmake)

if(NOT DEFINED DORVELLA_WINDOWS_DEPS)
  if(DEFINED ENV{DORVELLA_WINDOWS_DEPS})
    set(DORVELLA_WINDOWS_DEPS "$ENV{DORVELLA_WINDOWS_DEPS}")
  else()
    execute_process(
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/build_windows_deps.sh --prefix
      OUTPUT_VARIABLE DORVELLA_WINDOWS_DEPS
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE deps_result)
    if(NOT deps_result EQUAL 0)
      message(FATAL_ERROR "scripts/build_windows_deps.sh --prefix failed")
    endif()
  endif()
  # Kept for try_compile, which reads the toolchain file again in a project of its own.
  set(ENV{DORVELLA_WINDOWS_DEPS} "${DORVELLA_WINDOWS_DEPS}")
endif()
if(NOT EXISTS "${DORVELLA_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR
    "The Windows libraries are not built (${DORVELLA_WINDOWS_DEPS}): "
    "run scripts/build_windows_deps.sh first")
endif()

list(APPEND CMAKE_FIND_ROOT_PATH "${DORVELLA_WINDOWS_DEPS}")
list(APPEND CMAKE_PREFIX_PATH "${DORVELLA_WINDOWS_DEPS}")
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
