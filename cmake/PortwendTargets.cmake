# Shared build rules: warnings, sanitizers and the one-library-per-folder convention.

function(portwend_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wpedantic)
    if(PORTWEND_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

if(PORTWEND_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# portwend_library(<name> DEPS <libs...>): a static library of every .cpp in the calling folder.
function(portwend_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(sources)
        add_library(${name} STATIC ${sources} ${headers})
        target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PORTWEND_GENERATED_DIR})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
        portwend_warnings(${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${PORTWEND_GENERATED_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# portwend_test_suite(<name> DEPS <libs...>): one GoogleTest program of every *Test.cpp in the
# calling folder, each test case registered with CTest. A GTEST_SKIP shows as a skipped test.
# WIDGETS: the suite tests widgets; EnsureQtApp() (tests/support/QtApp.h) then makes a QApplication.
function(portwend_test_suite name)
    cmake_parse_arguments(ARG "WIDGETS" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    target_compile_definitions(${name} PRIVATE
        PORTWEND_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PORTWEND_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(ARG_WIDGETS)
        target_link_libraries(${name} PRIVATE Qt6::Widgets)
        target_compile_definitions(${name} PRIVATE PORTWEND_TEST_WIDGETS)
    endif()
    portwend_warnings(${name})
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
                   ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# portwend_fuzz_target(<name> SOURCE <file> CORPUS <dir> DEPS <libs...>): with PORTWEND_FUZZ a libFuzzer
# program (part of the `fuzz_targets` target); otherwise a replay program that CTest runs over the corpus.
option(PORTWEND_FUZZ "Build libFuzzer targets (needs clang)" OFF)
if(PORTWEND_FUZZ AND NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
    # Coverage feedback must reach the parsers in the libraries, not only the fuzz entry points.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
function(portwend_fuzz_target name)
    cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
    if(PORTWEND_FUZZ)
        add_executable(${name} ${ARG_SOURCE})
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        add_dependencies(fuzz_targets ${name})
    else()
        add_executable(${name} ${ARG_SOURCE} ${CMAKE_SOURCE_DIR}/fuzz/FuzzReplayMain.cpp)
        add_test(NAME ${name}.replay COMMAND ${name} ${ARG_CORPUS})
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
