# Shared build settings and helpers for every target of the project.

add_library(dorvella_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(dorvella_warnings INTERFACE -Wall -Wextra -Wpedantic)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports false -Wrestrict positives inside std::string at -O3 (GCC bug 105329).
    target_compile_options(dorvella_warnings INTERFACE -Wno-restrict)
  endif()
  if(DORVELLA_WERROR)
    target_compile_options(dorvella_warnings INTERFACE -Werror)
  endif()
endif()

# dorvella_find_nlohmann_json()
# Provides nlohmann_json::nlohmann_json. The library is header-only, so the Windows cross-build
# uses the build machine's headers: a folder in the build tree that holds only a link to their
# nlohmann/ folder goes on the include path, never the host's whole /usr/include (whose C
# headers would shadow mingw-w64's).
function(dorvella_find_nlohmann_json)
  if(TARGET nlohmann_json::nlohmann_json)
    return()
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(nlohmann_json REQUIRED)
    return()
  endif()
  find_path(DORVELLA_HOST_NLOHMANN_DIR nlohmann/json.hpp
    PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT DORVELLA_HOST_NLOHMANN_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found (Debian package nlohmann-json3-dev)")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/host_headers)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${DORVELLA_HOST_NLOHMANN_DIR}/nlohmann ${dir}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${dir})
endfunction()

# Aggregate targets: every unit test executable (what the sanitizer runs build) and every
# fuzz target.
add_custom_target(unit_tests)
add_custom_target(fuzz_targets)

# Test code is compiled without optimisation and with line tables only: the code under test keeps
# the build's own flags, and a test file's time goes mostly to optimising and describing its large
# generated test functions.
set(DORVELLA_TEST_CXX_OPTIONS)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(DORVELLA_TEST_CXX_OPTIONS -O0 -g1)
endif()

# Headers every test file may take from the precompiled header.
set(DORVELLA_TEST_PCH_HEADERS
  <gmock/gmock.h> <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <future> <map>
  <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string> <string_view> <thread>
  <utility> <vector>)
set(DORVELLA_TEST_PCH_QT_HEADERS
  <QApplication> <QByteArray> <QCoreApplication> <QDir> <QElapsedTimer> <QObject> <QProcess>
  <QSignalSpy> <QString> <QTest> <QTimer> <QWidget>)

# dorvella_add_test_pch()
# The shared precompiled header of the tests and the Qt modules that come with it (a Qt build).
function(dorvella_add_test_pch)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network Test)
  add_library(dorvella_test_deps INTERFACE)
  target_link_libraries(dorvella_test_deps INTERFACE
    Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network GTest::gmock)
  # Qt Test without the two folder macros it defines per consumer (QFINDTESTDATA's, unused
  # here): they would differ between test folders and so refuse the shared header.
  target_link_libraries(dorvella_test_deps INTERFACE $<LINK_ONLY:Qt6::Test>)
  target_include_directories(dorvella_test_deps SYSTEM INTERFACE
    $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(dorvella_test_deps INTERFACE QT_TESTLIB_LIB)
  set(anchor ${CMAKE_CURRENT_BINARY_DIR}/dorvella_test_pch.cpp)
  file(WRITE ${anchor} "// Anchors the tests' shared precompiled header.\n")
  add_library(dorvella_test_pch STATIC ${anchor})
  set_target_properties(dorvella_test_pch PROPERTIES AUTOMOC OFF)
  target_link_libraries(dorvella_test_pch PRIVATE dorvella_test_deps dorvella_warnings)
  target_compile_options(dorvella_test_pch PRIVATE ${DORVELLA_TEST_CXX_OPTIONS})
  target_precompile_headers(dorvella_test_pch PRIVATE
    ${DORVELLA_TEST_PCH_HEADERS} ${DORVELLA_TEST_PCH_QT_HEADERS})
endfunction()

# dorvella_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [NO_MAIN] [TIMEOUT s])
# One GoogleTest executable; each test case becomes a ctest test with the given labels.
# Without NO_MAIN the executable links GoogleMock's main.
function(dorvella_add_test name)
  cmake_parse_arguments(T "NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(TARGET dorvella_test_pch)
    list(TRANSFORM T_LIBS REPLACE "^Qt6::Test$" dorvella_test_deps)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} dorvella_warnings GTest::gmock)
  target_compile_options(${name} PRIVATE ${DORVELLA_TEST_CXX_OPTIONS})
  if(TARGET dorvella_test_pch)
    # Every test file reuses one precompiled header (GoogleTest, GoogleMock, the standard
    # library and the Qt modules the tests use), built once per build tree. GCC accepts it only
    # when the Qt module macros match, so every test links the same Qt modules.
    target_link_libraries(${name} PRIVATE dorvella_test_deps)
    target_precompile_headers(${name} REUSE_FROM dorvella_test_pch)
  else()
    target_precompile_headers(${name} PRIVATE ${DORVELLA_TEST_PCH_HEADERS})
  endif()
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gmock_main)
  endif()
  if("unit" IN_LIST T_LABELS)
    # The sanitizer runs build only the unit tests (and what they link).
    add_dependencies(unit_tests ${name})
  endif()
  # Parameterised cases keep the names their suites give them: a printed parameter value can
  # hold a pointer, which would rename the test at every build.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENVIRONMENT}")
endfunction()

# dorvella_add_fuzzer(<name> SOURCES ... [LIBS ...])
# A libFuzzer target, run under ctest for DORVELLA_FUZZ_SECONDS with its corpus folder
# (created in the build tree) when it exists. Every input the target once failed on is kept in
# the repository under regressions/<name>/ beside the target's CMakeLists.txt; it is copied
# into the corpus at configure time, so each bounded run starts by replaying them and a fixed
# failure stays fixed.
function(dorvella_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} dorvella_warnings)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(regressions ${CMAKE_CURRENT_SOURCE_DIR}/regressions/${name})
  if(EXISTS ${regressions})
    file(COPY ${regressions}/ DESTINATION ${corpus})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${regressions})
  endif()
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${DORVELLA_FUZZ_SECONDS} -timeout=10
                   -rss_limit_mb=2048 ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  add_dependencies(fuzz_targets ${name})
endfunction()

# dorvella_add_benchmark(<name> SOURCES ... [LIBS ...])
# A benchmark program, also built by the aggregate target `benchmarks`. In a build with the
# tests (the default preset, where the test command builds `benchmarks` so that a benchmark
# that no longer compiles fails it) it is left out of the default target.
add_custom_target(benchmarks)
function(dorvella_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} dorvella_warnings benchmark::benchmark_main)
  dorvella_benchmark_program(${name})
endfunction()

# dorvella_benchmark_program(<target>): a program that a benchmark runs, built with them.
function(dorvella_benchmark_program name)
  add_dependencies(benchmarks ${name})
  if(DORVELLA_BUILD_TESTS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()
