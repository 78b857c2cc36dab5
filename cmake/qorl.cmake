# qorl_add_gtest(NAME DIR [LIBRARIES ...]): one GoogleTest program from every
# .cpp file of DIR, its cases registered with CTest. Tests get a fresh card
# state from the fixture in testing/, and find the built programs through
# QORL_BUILD_DIR.
function(qorl_add_gtest name dir)
    cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT sources)
        return()  # a folder whose tests are still to be written
    endif()
    add_executable(${name} ${sources})
    list(LENGTH sources source_count)
    if(source_count GREATER 2)
        # GoogleTest's header costs seconds a file under the sanitizers: parsed
        # once a program.
        target_precompile_headers(${name} PRIVATE <gtest/gtest.h>)
    endif()
    # Test files share most of their headers and templates: compiled a batch
    # (CMAKE_UNITY_BUILD_BATCH_SIZE files) at a time, the suite builds in
    # about two thirds of the time. Helpers local to a file need names of
    # their own in the program.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} qorl-testing GTest::gtest_main
                          GTest::gmock Threads::Threads)
    gtest_discover_tests(${name}
        PROPERTIES ENVIRONMENT "QORL_BUILD_DIR=${CMAKE_BINARY_DIR}"
        DISCOVERY_TIMEOUT 60)
endfunction()
