# Shared build rules: warnings, sanitizers, test programs, benchmarks and fuzz targets.

add_compile_options(-Wall -Wextra)
# Every preset builds with warnings as errors; a compiler that warns falsely is answered where
# the warning arises (with a comment why), not by turning the warning off for the tree. Off with
# -DZKV_WERROR=OFF, for a compiler newer than the one the kit was last built with.
option(ZKV_WERROR "Treat compiler warnings as errors" ON)
if(ZKV_WERROR)
    add_compile_options(-Werror)
endif()

# Every build links only the shared libraries whose symbols it uses, as Debian's compiler
# driver does by default for an ordinary build but not for a sanitizer build: said explicitly,
# the sanitizer builds that CI runs link like the builds people run, and a library that only a
# chance dependency loaded is missed in both.
add_link_options(-Wl,--as-needed)

# lld links the many test programs several times faster than the default linker; the kit
# builds the same without it.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ZKV_HAVE_LLD)
if(ZKV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
endif()
if(ZKV_SANITIZE)
    add_compile_options(-fsanitize=${ZKV_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${ZKV_SANITIZE})
    if(ZKV_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=all)
    endif()
endif()

# What the sanitizers must know about the system libraries, compiled into every program of a
# sanitizer build (zkv_link_sanitizer_defaults, at the end of the top-level list file), so that
# a program run by hand needs no options or suppressions of its own.
if(ZKV_SANITIZE)
    add_library(zkv_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.c)
endif()

# Links zkv_sanitizer_defaults into every executable of `dir` and the folders below it.
function(zkv_link_sanitizer_defaults dir)
    if(NOT ZKV_SANITIZE)
        return()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            target_link_libraries(${target} PRIVATE zkv_sanitizer_defaults)
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        zkv_link_sanitizer_defaults(${subdir})
    endforeach()
endfunction()

if(ZKV_FUZZ)
    # Coverage instrumentation for everything the fuzz targets link.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

if(ZKV_TESTS)
    enable_testing()
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(ZKV_BENCH)
    find_package(benchmark REQUIRED)
endif()

# The internals of a deliverable: a static library, position independent, with hidden symbols,
# that the deliverable's shared library and its tests link.
function(zkv_internal_library name)
    add_library(${name} STATIC ${ARGN})
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             C_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A deliverable shared library that exports only what is marked ZKV_EXPORT.
function(zkv_shared_library name)
    add_library(${name} SHARED ${ARGN})
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             C_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
    # clang leaves the sanitizer runtimes to the executable, so a sanitized clang shared library
    # has undefined sanitizer symbols by design.
    if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND ZKV_SANITIZE))
        target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
endfunction()

# A filter library: the in-process server that <folder>/server/<name>_server.cpp makes of the
# filter's internals `core` (its class table and any registration of its own), with the
# platform's server part (class objects, entry points, default registration).
function(zkv_filter_library name core)
    zkv_shared_library(${name} ${CMAKE_CURRENT_SOURCE_DIR}/server/${name}_server.cpp)
    target_link_libraries(${name} PRIVATE ${core} platform::dshow_server)
endfunction()

# The loops the simulated card encodes are kept in the build tree for every later test process
# (each test runs in a process of its own), so that only the first ones encode.
set(ZKV_TEST_ENVIRONMENT "ZKV_CARDSIM_CACHE=${CMAKE_BINARY_DIR}/cardsim-cache")

# The test programs the ThreadSanitizer run executes: target tsan_tests builds exactly them and
# what they depend on (a program that loads a library or runs a tool at run time names it with
# add_dependencies, as dshow_tests does).
if(ZKV_TESTS)
    add_custom_target(tsan_tests)
endif()

# One test program per folder, labelled by the folder's name. Options:
#   NO_TSAN   the program is left out of the ThreadSanitizer run (heavy, single-threaded work)
#   LABELS    further labels
function(zkv_test_program name)
    if(NOT ZKV_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "NO_TSAN" "FOLDER" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock zkv_testing_main)
    if(ZKV_UNITY_TESTS)
        # The sanitizer builds compile a program's test files a few at a time in one unit, so
        # that the test framework's headers are parsed once per batch rather than per file.
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                                                 UNITY_BUILD_BATCH_SIZE ${ZKV_UNITY_TESTS})
    endif()
    set(labels ${T_FOLDER} ${T_LABELS})
    if(T_NO_TSAN)
        list(APPEND labels no_tsan)
    else()
        add_dependencies(tsan_tests ${name})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
                         PROPERTIES ENVIRONMENT "${ZKV_TEST_ENVIRONMENT}"
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # The labels are set by a script of their own that runs after the discovered tests are
    # added: gtest_discover_tests would split a list of them into separate properties. A
    # program the build left out (a NO_TSAN one in the tsan build) is labelled too.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script}
         "if(DEFINED ${name}_TESTS)\n"
         "  if(${name}_TESTS)\n"
         "    set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
         "  endif()\n"
         "else()\n"
         "  set_tests_properties(${name}_NOT_BUILT PROPERTIES LABELS \"${labels}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

function(zkv_benchmark name)
    if(NOT ZKV_BENCH)
        return()
    endif()
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
    set_property(GLOBAL APPEND PROPERTY ZKV_BENCHMARKS ${name})
endfunction()

# A libFuzzer target; built only in the fuzz preset (clang). Its seed corpus folder, when it
# exists, is fuzz/corpus/<name>.
function(zkv_fuzzer name)
    if(NOT ZKV_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    set_property(GLOBAL APPEND PROPERTY ZKV_FUZZERS ${name})
endfunction()

# Exports from `target` only the symbols matching the linker globs given (a version script with
# `local: *`): with hidden visibility alone, the standard library's template instances and the
# type information they name would still be exported.
function(zkv_export_only target)
    list(JOIN ARGN "; " globals)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_exports.map)
    file(WRITE ${script} "/* Generated: the symbols ${target} exports. */\n"
                         "{\n  global: ${globals};\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# A library of the kit's public C interface, which applications link: its SONAME carries the
# kit's major version (lib<name>.so.0, the file lib<name>.so.<version>, the development link
# lib<name>.so), and it exports only the C functions matching EXPORTS (linker globs).
function(zkv_public_library target)
    cmake_parse_arguments(P "" "" "EXPORTS" ${ARGN})
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                                               SOVERSION ${PROJECT_VERSION_MAJOR})
    zkv_export_only(${target} ${P_EXPORTS})
endfunction()

# A test that the shared library `target` exports exactly the functions matching PATTERN that
# HEADERS declare with ZKV_EXPORT, and nothing else: no C++ symbol, no other name.
function(zkv_export_check target)
    if(NOT ZKV_TESTS)
        return()
    endif()
    cmake_parse_arguments(E "" "PATTERN" "HEADERS" ${ARGN})
    add_test(NAME ${target}_exports_match_headers
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${target}>
                     "-DHEADERS=${E_HEADERS}" "-DPATTERN=${E_PATTERN}"
                     -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
    set_tests_properties(${target}_exports_match_headers PROPERTIES LABELS ${target})
    add_dependencies(tsan_tests ${target})
endfunction()
