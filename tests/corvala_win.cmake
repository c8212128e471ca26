# The Windows program under Wine and a virtual X display: the one-shot jobs under Debian's Wine,
# the windowed runs under Wine 10 (label wine10: the presenter compiles HLSL at start-up).
if(WIN32 AND TARGET corvala)
  add_test(NAME corvala_win
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/corvala_win.sh $<TARGET_FILE:corvala>
                   $<TARGET_FILE:mkimage> ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(corvala_win PROPERTIES TIMEOUT 1800)
  add_test(NAME corvala_win.Wine10
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/corvala_win10.sh $<TARGET_FILE:corvala>
                   $<TARGET_FILE:mkimage> ${CMAKE_CROSSCOMPILING_EMULATOR}
                   $<TARGET_FILE:standin_clang> $<TARGET_FILE:build_module>
                   $<TARGET_FILE:output_check> $<TARGET_FILE:key_driver>)
  set_tests_properties(corvala_win.Wine10 PROPERTIES LABELS wine10 TIMEOUT 3600)
endif()
