# The shell's log, Import and Build windows driven by messages, and its input with keys pressed
# through the system, under Wine with a virtual X display (Windows builds only). The sample game's
# module is built through the stand-in compiler, copied beside the program.
if(WIN32)
  set(sw_dir ${CMAKE_CURRENT_BINARY_DIR}/test_shell_windows)
  add_executable(test_shell_windows ${CMAKE_CURRENT_SOURCE_DIR}/shell/test_shell_windows.cpp
    ${CMAKE_SOURCE_DIR}/win/tool_window.cpp ${CMAKE_SOURCE_DIR}/win/job_windows.cpp
    ${CMAKE_SOURCE_DIR}/win/log_window.cpp ${CMAKE_SOURCE_DIR}/win/input.cpp
    ${CMAKE_SOURCE_DIR}/win/shell.cpp)
  target_compile_definitions(test_shell_windows PRIVATE UNICODE _UNICODE WINVER=0x0A00
                             _WIN32_WINNT=0x0A00)
  target_link_libraries(test_shell_windows PRIVATE corvala_core corvala_sample corvala_warnings
    GTest::gtest_main user32 gdi32 comctl32 xinput9_1_0)
  set_target_properties(test_shell_windows PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${sw_dir})
  add_dependencies(test_shell_windows standin_clang)
  add_custom_command(TARGET test_shell_windows POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:standin_clang>
            ${sw_dir}/standin_clang.exe)
  # Each case is a ctest entry of its own, in a prefix, on a display and in a folder of its own
  # (sw_dir/cases/CASE, with its pictures).
  set_target_properties(test_shell_windows PROPERTIES CROSSCOMPILING_EMULATOR
    "bash;${CMAKE_CURRENT_LIST_DIR}/window_test.sh;--folder;${sw_dir}/cases;--beside;${sw_dir}/standin_clang.exe;${CMAKE_CROSSCOMPILING_EMULATOR}")
  gtest_discover_tests(test_shell_windows DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 600
                       WORKING_DIRECTORY ${sw_dir} PROPERTIES TIMEOUT 600)
endif()
