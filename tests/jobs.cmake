# test_jobs builds a small module: under Wine through the stand-in compiler, copied beside it.
if(WIN32)
  add_dependencies(test_jobs standin_clang)
  add_custom_command(TARGET test_jobs POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:standin_clang>
            ${CMAKE_CURRENT_BINARY_DIR}/test_jobs/standin_clang.exe)
endif()
