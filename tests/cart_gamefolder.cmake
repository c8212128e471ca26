# Tests that use the program's own game folder, userdata/selftest and program folder: one at a
# time.
list(APPEND CORVALA_SERIAL_TESTS test_cart_gamefolder)
corvala_test(test_cart_gamefolder ${CMAKE_CURRENT_LIST_DIR}/cart_gamefolder.cpp)

# The Linux command-line program itself: exit codes and log lines.
if(NOT WIN32)
  add_test(NAME corvala_cli
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/corvala_cli.sh $<TARGET_FILE:corvala> $<TARGET_FILE:mkimage>
                   $<TARGET_FILE:screenshot_check>)
  set_tests_properties(corvala_cli PROPERTIES TIMEOUT 900 RESOURCE_LOCK corvala_cli)
endif()
