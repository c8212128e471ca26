# The switch tests compare the README and the sources with the table; the Windows build runs
# them under Wine, where the source folder's path does not hold.
if(NOT WIN32)
  target_compile_definitions(test_switches PRIVATE CORVALA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
