pcdb_add_test(integration_startup_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp"
  LIBS pcdb_test_support
  LABELS integration)

# The check's verdict against start-up's, over mutated images (a bounded differential run).
pcdb_add_test(integration_check_agrees_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/check_agrees_test.cpp"
  LIBS pcdb_test_support
  LABELS integration)
target_compile_definitions(integration_check_agrees_test PRIVATE "PCDB_EXAMPLES_DIR=\"${CMAKE_SOURCE_DIR}/examples\"")
