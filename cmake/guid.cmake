# pcdb_guid_initializer(<out-var> <guid-text>): turns "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" into an
# EFI_GUID initializer "{0x..., 0x..., 0x..., {0x.., ...}}" for a compile definition.
function(pcdb_guid_initializer out text)
  string(TOLOWER "${text}" g)
  if(NOT g MATCHES "^([0-9a-f]{8})-([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{2})([0-9a-f]{2})-([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$")
    message(FATAL_ERROR "not a GUID: ${text}")
  endif()
  set(${out} "{0x${CMAKE_MATCH_1},0x${CMAKE_MATCH_2},0x${CMAKE_MATCH_3},{0x${CMAKE_MATCH_4},0x${CMAKE_MATCH_5},0x${CMAKE_MATCH_6},0x${CMAKE_MATCH_7},0x${CMAKE_MATCH_8},0x${CMAKE_MATCH_9},0x${CMAKE_MATCH_10},0x${CMAKE_MATCH_11}}}" PARENT_SCOPE)
endfunction()
