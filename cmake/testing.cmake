# Test helpers. GoogleTest comes from Debian's package: the installed library on the host, built
# from its shipped sources (/usr/src/googletest) when cross-compiling.
if(PCDB_BUILD_TESTS)
  enable_testing()
  if(CMAKE_CROSSCOMPILING)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    add_library(pcdb_gtest INTERFACE)
    target_link_libraries(pcdb_gtest INTERFACE gtest gmock gtest_main)
  else()
    find_package(GTest REQUIRED)
    add_library(pcdb_gtest INTERFACE)
    target_link_libraries(pcdb_gtest INTERFACE GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
endif()

# Labels every test carries: "host" natively, "aarch64" when built for AArch64 Linux.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64")
  set(PCDB_TEST_LABEL aarch64)
else()
  set(PCDB_TEST_LABEL host)
endif()

# pcdb_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable, registered as one ctest test.
function(pcdb_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  pcdb_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} pcdb_gtest)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${PCDB_TEST_LABEL};${T_LABELS}" TIMEOUT 900)
endfunction()
