# The boot session (`pcdb boot`), run as a subprocess on a platform of its own.
pcdb_add_test(tool_boot_test
  SOURCES boot_test.cpp boot_console_test.cpp
  LIBS pcdb_imagekit pcdb_tool_cli
  LABELS tool)
target_compile_definitions(tool_boot_test PRIVATE
  "PCDB_SCHEMA_DIR=\"${CMAKE_SOURCE_DIR}/docs/schema\""
  "PCDB_BOOT_TEST_DATA=\"${CMAKE_CURRENT_SOURCE_DIR}/data\""
  "PCDB_EXAMPLES_DIR=\"${CMAKE_SOURCE_DIR}/examples\"")
add_dependencies(tool_boot_test pcdb)
