# vantrel_add_cpp_test(<name> SOURCES <files...> LIBS <targets...>)
# Builds one GoogleTest executable and registers its tests with ctest.
find_package(GTest REQUIRED)
include(GoogleTest)

function(vantrel_add_cpp_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# A test-only rename() that fails one chosen call (tests/cpp/support/rename_fault.cpp): C++ tests
# link it, Python tests preload it into a child process, so it sits beside the test-only modules.
# It is never installed.
add_library(vantrel_rename_fault SHARED "${PROJECT_SOURCE_DIR}/tests/cpp/support/rename_fault.cpp")
set_target_properties(vantrel_rename_fault PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/py/testing")
