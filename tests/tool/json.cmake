# The JSON the tool writes, validated against docs/schema/ (python3-jsonschema) and read by jq.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME tool_json_schema_test
         COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/json_schema_test.py" "$<TARGET_FILE:pcdb>"
                 "${CMAKE_SOURCE_DIR}")
set_tests_properties(tool_json_schema_test PROPERTIES LABELS tool)

# docs/format.md: its picture and its rule table are today's.
add_test(NAME tool_docs_test
         COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/docs_test.py" "$<TARGET_FILE:pcdb>"
                 "${CMAKE_SOURCE_DIR}")
set_tests_properties(tool_docs_test PROPERTIES LABELS tool)

# cmake --install: the tool, its man pages and its completion.
add_test(NAME tool_install_test COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/install_test.py"
                                        "${CMAKE_BINARY_DIR}")
set_tests_properties(tool_install_test PROPERTIES LABELS tool)
