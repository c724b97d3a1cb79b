# Test executables that run the project's programs (the command-line tool,
# the examples) as child processes against dqx-sim:
#   dqx_add_program_tests(TARGET PREFIX SOURCES...)
# gives TARGET the process and simulator support, DQX_SIM_EXECUTABLE and the
# shipped constants file, and registers its cases with PREFIX.
find_package(GTest REQUIRED)
include(GoogleTest)

function(dqx_add_program_tests target prefix)
    add_executable(${target}
        ${ARGN}
        ${CMAKE_SOURCE_DIR}/tests/support/ChildProcess.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/NetNamespace.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
        ${CMAKE_SOURCE_DIR}/tests/integration/sim/support/SimProcess.cpp)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests
                               ${CMAKE_SOURCE_DIR}/tests/integration/sim)
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main)
    target_compile_options(${target} PRIVATE ${DQX_WARNINGS})
    target_compile_definitions(${target} PRIVATE
                               DQX_SIM_EXECUTABLE="$<TARGET_FILE:dqx-sim>"
                               DQX_SHIPPED_CONSTANTS="${CMAKE_SOURCE_DIR}/data/dqx_constants.json")
    add_dependencies(${target} dqx-sim)
    gtest_discover_tests(${target} TEST_PREFIX "${prefix}." DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120)
endfunction()
