# test_build: real module builds. The helper program is a second copy of the program building at
# the same time; under Wine a stand-in clang++.exe forwards to Debian's clang for Windows.
add_executable(build_child ${CMAKE_CURRENT_SOURCE_DIR}/build/build_child.cpp)
target_link_libraries(build_child PRIVATE corvala_core corvala_warnings)
set_target_properties(build_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                      ${CMAKE_CURRENT_BINARY_DIR}/test_build)
add_dependencies(test_build build_child)
if(WIN32)
  add_executable(standin_clang ${CMAKE_CURRENT_SOURCE_DIR}/build/standin_clang.cpp)
  target_link_options(standin_clang PRIVATE -municode)
  set_target_properties(standin_clang PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                        ${CMAKE_CURRENT_BINARY_DIR}/test_build)
  add_dependencies(test_build standin_clang)
endif()
