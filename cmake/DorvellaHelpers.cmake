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
  target_link_libraries(${name} PRIVATE ${T_LIBS} dorvella_warnings GTest::gmock)
  # GoogleTest and the standard headers every test file pulls in are parsed once per test
  # executable instead of once per file.
  target_precompile_headers(${name} PRIVATE
    <gtest/gtest.h> <chrono> <filesystem> <functional> <map> <memory> <optional> <string>
    <thread> <vector>)
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gmock_main)
  endif()
  if("unit" IN_LIST T_LABELS)
    # The sanitizer runs build only the unit tests (and what they link).
    add_dependencies(unit_tests ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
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
function(dorvella_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} dorvella_warnings benchmark::benchmark_main)
endfunction()
