# The tool windows under Wine and a virtual X display, driven by messages; the pictures of the
# windows go to tool_windows/shots in the build folder.
if(WIN32 AND TARGET corvala)
  set(win ${CMAKE_SOURCE_DIR}/win)
  add_executable(tool_windows_test ${CMAKE_CURRENT_LIST_DIR}/toolwin/tool_windows_test.cpp
                 ${win}/tool_window.cpp ${win}/settings_windows.cpp ${win}/info_windows.cpp)
  target_compile_definitions(tool_windows_test PRIVATE UNICODE _UNICODE WINVER=0x0A00
                                                       _WIN32_WINNT=0x0A00)
  target_link_libraries(tool_windows_test PRIVATE corvala_core corvala_warnings GTest::gtest
                        user32 gdi32 comctl32 xinput9_1_0)
  set_target_properties(tool_windows_test PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tool_windows)
  # Each case is a ctest entry of its own, in a prefix and on a display of its own.
  set(tw_dir ${CMAKE_CURRENT_BINARY_DIR}/tool_windows)
  string(REPLACE "/" "\\" tw_shots "${tw_dir}/shots")
  set_target_properties(tool_windows_test PROPERTIES CROSSCOMPILING_EMULATOR
    "bash;${CMAKE_CURRENT_LIST_DIR}/window_test.sh;--folder;${tw_dir}/cases;${CMAKE_CROSSCOMPILING_EMULATOR}")
  gtest_discover_tests(tool_windows_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600
                       EXTRA_ARGS "Z:${tw_shots}" WORKING_DIRECTORY ${tw_dir}
                       PROPERTIES TIMEOUT 600)
endif()
