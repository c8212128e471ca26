# The second process of the save tests (tests/save_child.cpp), killed at chosen points while it
# saves; beside test_fs so that the test finds it in its own folder.
add_executable(save_child ${CMAKE_CURRENT_LIST_DIR}/save_child.cpp)
target_link_libraries(save_child PRIVATE corvala_core corvala_warnings GTest::gtest)
set_target_properties(save_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                            ${CMAKE_CURRENT_BINARY_DIR}/test_fs)
add_dependencies(test_fs save_child)
