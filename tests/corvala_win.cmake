# The Windows program under Wine and a virtual X display.
if(WIN32 AND TARGET corvala)
  add_test(NAME corvala_win
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/corvala_win.sh $<TARGET_FILE:corvala>
                   $<TARGET_FILE:mkimage> ${CMAKE_CROSSCOMPILING_EMULATOR}
                   $<TARGET_FILE:standin_clang>)
  set_tests_properties(corvala_win PROPERTIES TIMEOUT 600)
endif()
