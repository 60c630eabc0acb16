# os2_add_test(NAME SOURCES... [LIBS libs...] [DEPENDS targets...])
# One test program per call; every GoogleTest case becomes a CTest test.
# Tests find the built programs through OS2_BIN_DIR (compiled in) and the
# source tree through OS2_SOURCE_DIR.
function(os2_add_test name)
  cmake_parse_arguments(T "" "" "LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    OS2_BIN_DIR="${OS2_BIN_DIR}" OS2_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
