# pcdb package and the --fv input, run as a subprocess.
pcdb_add_test(tool_package_test
  SOURCES package_test.cpp
  LIBS pcdb_imagekit pcdb_tool_cli
  LABELS tool)
target_compile_definitions(tool_package_test PRIVATE
                                                     "PCDB_OWN_FILE_GUID_TEXT=\"${PCDB_OWN_FILE_GUID}\""
                                                     "PCDB_SCHEMA_DIR=\"${CMAKE_SOURCE_DIR}/docs/schema\"")
add_dependencies(tool_package_test pcdb)
