# test_recomp_game: the sample game built into a game module at test time and run compiled and
# interpreted. Under Wine the module build's compiler is the stand-in of test_build.
target_link_libraries(test_recomp_game PRIVATE corvala_sample)
if(WIN32 AND TARGET standin_clang)
  add_custom_command(TARGET standin_clang POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:standin_clang>
            ${CMAKE_CURRENT_BINARY_DIR}/test_recomp_game/standin_clang.exe VERBATIM)
  add_dependencies(test_recomp_game standin_clang)
endif()
