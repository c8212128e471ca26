# The boot tests run the sample game (sample/), linked in as it was built.
target_link_libraries(test_boot PRIVATE corvala_sample)

# The runner starts games from the program's own game folder: one at a time.
list(APPEND CORVALA_SERIAL_TESTS test_runner_game)
corvala_test(test_runner_game ${CMAKE_CURRENT_LIST_DIR}/runner_game.cpp)
target_link_libraries(test_runner_game PRIVATE corvala_sample)

# A module file in the game's recomp folder: the engine tests' module (made with another kit).
if(TARGET test_boot)
  if(WIN32)
    set(boot_module_ext .dll)
  else()
    set(boot_module_ext .so)
  endif()
  add_dependencies(test_boot test_engine_modules)
  target_compile_definitions(test_boot PRIVATE
    BOOT_TEST_MODULE="${CMAKE_CURRENT_BINARY_DIR}/test_engine/mod_good${boot_module_ext}"
    BOOT_MARKER_MODULE="${CMAKE_CURRENT_BINARY_DIR}/test_engine/mod_marker${boot_module_ext}")
endif()
