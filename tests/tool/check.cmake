# pcdb check, run as a subprocess.
pcdb_add_test(tool_check_test
  SOURCES check_test.cpp
  LIBS pcdb_imagekit pcdb_tool_cli
  LABELS tool)
target_compile_definitions(tool_check_test PRIVATE
                           "PCDB_SCHEMA_DIR=\"${CMAKE_SOURCE_DIR}/docs/schema\"")
add_dependencies(tool_check_test pcdb)
