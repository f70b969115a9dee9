pcdb_add_test(integration_startup_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp"
  LIBS pcdb_test_support
  LABELS integration)
