# Build conventions shared by every library, tool and test of the project.

find_library(FBCLIENT_LIBRARY NAMES fbclient REQUIRED)
find_path(FBCLIENT_INCLUDE_DIR NAMES firebird/Interface.h REQUIRED)
add_library(fbclient INTERFACE)
target_link_libraries(fbclient INTERFACE ${FBCLIENT_LIBRARY})
target_include_directories(fbclient SYSTEM INTERFACE ${FBCLIENT_INCLUDE_DIR})

# The embedded engine runs in Classic mode from a root of our own, so that the service,
# the tests and the tools can open one database file at the same time.
set(ZQ_FIREBIRD_ROOT ${CMAKE_BINARY_DIR}/firebird)
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/firebird-root ${ZQ_FIREBIRD_ROOT}
                COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/firebird-root)

# Reference data the tests compare with, kept in the repository with its sources.
set(ZQ_FIXTURES_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures)
# Report template samples that carry no licence and so are not in the repository: the tests
# that read them run only where a folder is given (-DZQ_FR3_SAMPLES_DIR=folder).
set(ZQ_FR3_SAMPLES_DIR "" CACHE PATH "Folder of the .fr3 sample templates (none: their tests are skipped)")
if(ZQ_FR3_SAMPLES_DIR)
  get_filename_component(ZQ_FR3_SAMPLES_DIR ${ZQ_FR3_SAMPLES_DIR} ABSOLUTE)
endif()
if(NOT ZQ_FR3_SAMPLES_DIR OR NOT IS_DIRECTORY "${ZQ_FR3_SAMPLES_DIR}")
  message(NOTICE "No report samples folder (ZQ_FR3_SAMPLES_DIR): test_platform_report_samples will be skipped")
endif()

# The engine's lock files (Firebird's default is /tmp/firebird, shared by the whole machine):
# every process of a build's runs meets in a folder of that build, so no process elsewhere
# holding the default folder's locks can make the tests wait.
set(ZQ_FIREBIRD_LOCK ${CMAKE_BINARY_DIR}/firebird-lock)
file(MAKE_DIRECTORY ${ZQ_FIREBIRD_LOCK})

# The Firebird server program, its SQL tool and its validation tool (gfix), for the tests that
# run a server of their own (the server is optional: those tests are skipped without it; a name
# not found reads "...-NOTFOUND").
find_program(ZQ_FIREBIRD_SERVER NAMES firebird PATHS /usr/sbin /opt/firebird/bin NO_DEFAULT_PATH)
find_program(ZQ_FIREBIRD_ISQL NAMES isql-fb isql PATHS /usr/bin /opt/firebird/bin NO_DEFAULT_PATH)
find_program(ZQ_FIREBIRD_GFIX NAMES gfix PATHS /usr/bin /opt/firebird/bin NO_DEFAULT_PATH)

# Environment every test runs with. Under the sanitizers, undefined behaviour and leaks fail
# the test; the leaks the libraries keep by design are suppressed in tests/lsan.supp. Thread-local
# storage is not scanned (use_tls=0): the leak checker's own walk of the threads' dynamic TLS
# crashes at exit once the database engine has unloaded its plugins, and memory reachable only
# from TLS then counts as leaked, which is stricter, not laxer; the libraries' per-thread caches
# are listed in the suppressions.
set(ZQ_TEST_ENV
  FIREBIRD=${ZQ_FIREBIRD_ROOT}
  FIREBIRD_LOCK=${ZQ_FIREBIRD_LOCK}
  ZQ_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  ZQ_BINARY_DIR=${CMAKE_BINARY_DIR}
  ZQ_FIXTURES_DIR=${ZQ_FIXTURES_DIR}
  ZQ_FR3_SAMPLES_DIR=${ZQ_FR3_SAMPLES_DIR}
  ZQ_TEMPLATE_DB=${CMAKE_BINARY_DIR}/db/tests/DEMO.fdb
  ZQ_FIREBIRD_SERVER=${ZQ_FIREBIRD_SERVER}
  ZQ_FIREBIRD_ISQL=${ZQ_FIREBIRD_ISQL}
  ZQ_FIREBIRD_GFIX=${ZQ_FIREBIRD_GFIX}
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:use_tls=0
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
)

# zq_library(name SOURCES ... LIBS ...): a static library whose headers are included as
# "platform/db/connection.h" and the like, from src/. Its files are compiled eight at a time as
# one (half the compile time: they share their headers), so the file-local names of a library's
# files must differ, and a using-directive at namespace scope reaches the files after it.
function(zq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# zq_test(name SOURCES ... LIBS ... [DEPENDS targets] [TIMEOUT s] [SKIP_RETURN_CODE n] [COST s]): one
# GoogleTest executable, run by CTest as one test. With SKIP_RETURN_CODE the test has its own
# main(), which returns n when what the test needs is absent, and CTest reports it skipped.
# COST, the seconds the test takes in Release, roughly, for the few that take longest: CTest
# starts them first, so that none starts late and holds its stage up alone (once a build folder
# has run its tests, CTest orders them by what it measured). SHARDS n: CTest runs the program n
# times at once, each running every n-th of its tests (GoogleTest's sharding), for the programs
# whose tests together would hold a stage up; a test that waits long should then not share its
# shard with the others that do. RELEASE_STAGE: the test also runs in the Release stage of
# `make test`, because it measures what the sanitizers change (memory, the time a thousand
# connections take, a browser's patience) or does more there; every test runs in the sanitizer
# stage.
function(zq_test name)
  cmake_parse_arguments(ARG "RELEASE_STAGE" "TIMEOUT;SKIP_RETURN_CODE;COST;SHARDS" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT DEFINED ARG_SKIP_RETURN_CODE)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(runs ${name})
  if(ARG_SHARDS GREATER 1)
    set(runs)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
      math(EXPR number "${shard} + 1")
      list(APPEND runs ${name}_shard${number})
    endforeach()
  endif()
  set(shard 0)
  foreach(run ${runs})
    add_test(NAME ${run} COMMAND ${name})
    set(environment "${ZQ_TEST_ENV}")
    if(ARG_SHARDS GREATER 1)
      list(APPEND environment GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${shard})
      math(EXPR shard "${shard} + 1")
    endif()
    set_tests_properties(${run} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${ARG_TIMEOUT})
    if(DEFINED ARG_SKIP_RETURN_CODE)
      set_tests_properties(${run} PROPERTIES SKIP_RETURN_CODE ${ARG_SKIP_RETURN_CODE})
    endif()
    if(DEFINED ARG_COST)
      set_tests_properties(${run} PROPERTIES COST ${ARG_COST})
    endif()
    if(ARG_RELEASE_STAGE)
      set_tests_properties(${run} PROPERTIES LABELS release_stage)
    endif()
  endforeach()
  if(ARG_RELEASE_STAGE)
    zq_release_stage_target()
    add_dependencies(zq_release_tests ${name})
  endif()
endfunction()

# zq_release_tests: what the Release stage of `make test` builds, the service and the tests
# labelled release_stage.
function(zq_release_stage_target)
  if(NOT TARGET zq_release_tests)
    add_custom_target(zq_release_tests)
    add_dependencies(zq_release_tests API_VXQ_Zenqo)
  endif()
endfunction()

# Every test source is compiled against one precompiled header of the test framework, the JSON
# library and the standard headers the tests use most, built once and shared by every test
# target (REUSE_FROM): parsing them was most of a test file's compile time. The sharing needs
# the same flags everywhere, hence -pthread and the framework's definition on every test target.
set(ZQ_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
  <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <regex> <set> <sstream> <stdexcept> <string> <string_view>
  <thread> <utility> <vector>)

# Test code, as opposed to the code it tests, is compiled for build speed: in Release, the
# product's libraries keep the Release optimisation the service runs with; under the sanitizers,
# the product's code keeps both and the tests' own code the address sanitizer only (the other
# made their compile a third slower and watches the product, not the test).
set(ZQ_TEST_RELEASE_OPTIMISATION -Og)
set(ZQ_TEST_SANITIZERS $<$<BOOL:${ZQ_ASAN}>:-fno-sanitize=undefined>)

function(zq_test_compile_settings target)
  target_compile_options(${target} PRIVATE -pthread $<$<CONFIG:Release>:${ZQ_TEST_RELEASE_OPTIMISATION}>
                         ${ZQ_TEST_SANITIZERS})
  target_compile_definitions(${target} PRIVATE GTEST_HAS_PTHREAD=1)
endfunction()

function(zq_test_pch_target)
  if(TARGET zq_test_pch)
    return()
  endif()
  # Everything the tests need and nothing else (no benches, no tools the tests do not run): what
  # the sanitizer stage builds.
  add_custom_target(zq_tests)
  add_dependencies(zq_tests API_VXQ_Zenqo demo_db sat_schemas)
  set(source ${CMAKE_BINARY_DIR}/zq_test_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The precompiled header's own translation unit.\n")
  endif()
  add_library(zq_test_pch STATIC ${source})
  target_link_libraries(zq_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json Threads::Threads)
  zq_test_compile_settings(zq_test_pch)
  target_precompile_headers(zq_test_pch PRIVATE ${ZQ_TEST_PCH_HEADERS})
endfunction()

# zq_test_targets(dir): gives every executable defined under `dir` (the tests) the test compile
# settings and the shared precompiled header, and makes zq_tests build it, so that a test added
# anywhere under tests/ needs nothing of its own for it. The helper libraries keep the build's
# optimisation, since the benches use them too, and are compiled eight files at a time as one.
function(zq_test_targets dir)
  zq_test_pch_target()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set_property(GLOBAL APPEND PROPERTY ZQ_TEST_EXECUTABLES ${target})
      add_dependencies(zq_tests ${target})
      zq_test_compile_settings(${target})
      # A test's files compiled as one: they share the framework's templates, which each file
      # otherwise instantiates and compiles again (the tests' compile time fell by some 40 %).
      # Their file-local names must then differ between the files of one test.
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
      get_target_property(own_pch ${target} PRECOMPILE_HEADERS)
      get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
      if(NOT own_pch AND NOT reuse)
        target_precompile_headers(${target} REUSE_FROM zq_test_pch)
      endif()
    elseif(type STREQUAL "STATIC_LIBRARY")
      target_compile_options(${target} PRIVATE ${ZQ_TEST_SANITIZERS})
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    zq_test_targets(${subdir})
  endforeach()
endfunction()

# zq_test_share_sources(): a source file that several tests list (a fixture, a helper of
# another folder) is compiled once, into an object library the tests link, instead of once for
# each test. Call it after zq_test_targets.
function(zq_test_share_sources)
  get_property(executables GLOBAL PROPERTY ZQ_TEST_EXECUTABLES)
  set(files)
  foreach(target ${executables})
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source ${sources})
      if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      get_filename_component(file ${source} ABSOLUTE BASE_DIR ${dir})
      string(MD5 key ${file})
      set_property(GLOBAL APPEND PROPERTY ZQ_TEST_SOURCE_USERS_${key} ${target})
      list(APPEND files ${file})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  foreach(file ${files})
    string(MD5 key ${file})
    get_property(users GLOBAL PROPERTY ZQ_TEST_SOURCE_USERS_${key})
    list(REMOVE_DUPLICATES users)
    list(LENGTH users count)
    if(count LESS 2)
      continue()
    endif()
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${file})
    string(MAKE_C_IDENTIFIER "zq_shared_${name}" shared)
    add_library(${shared} OBJECT ${file})
    target_include_directories(${shared} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    zq_test_compile_settings(${shared})
    target_precompile_headers(${shared} REUSE_FROM zq_test_pch)
    foreach(target ${users})
      # The object is compiled with what every one of its tests links (headers and definitions).
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(libs)
        target_link_libraries(${shared} PRIVATE ${libs})
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(dir ${target} SOURCE_DIR)
      set(kept)
      foreach(source ${sources})
        get_filename_component(other ${source} ABSOLUTE BASE_DIR ${dir})
        if(NOT other STREQUAL file)
          list(APPEND kept ${source})
        endif()
      endforeach()
      set_property(TARGET ${target} PROPERTY SOURCES ${kept})
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${shared}>)
    endforeach()
  endforeach()
endfunction()

# Adds every listed subfolder that has a CMakeLists.txt.
macro(zq_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()
