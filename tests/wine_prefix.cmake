# The Wine prefixes the Windows tests run in (Windows builds only): one an interrupted run left
# half-made is made afresh. Under Debian's Wine, and under Wine 10 (label wine10).
if(WIN32)
  add_test(NAME WinePrefix.Wine COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh wine8)
  set_tests_properties(WinePrefix.Wine PROPERTIES TIMEOUT 600)
  add_test(NAME WinePrefix.Wine10 COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh wine10)
  set_tests_properties(WinePrefix.Wine10 PROPERTIES LABELS wine10 TIMEOUT 600)
endif()
