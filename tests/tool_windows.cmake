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
  add_test(NAME tool_windows
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tool_windows.sh $<TARGET_FILE:tool_windows_test>
                   ${CMAKE_CROSSCOMPILING_EMULATOR} ${CMAKE_CURRENT_BINARY_DIR}/tool_windows/shots)
  set_tests_properties(tool_windows PROPERTIES TIMEOUT 900)
endif()
