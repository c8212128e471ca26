# The second process of the import tests (two imports at once, a lock held elsewhere), beside
# test_cart_import so that the test finds it in its own folder.
add_executable(import_child ${CMAKE_CURRENT_LIST_DIR}/import_child.cpp)
target_link_libraries(import_child PRIVATE corvala_core corvala_warnings)
set_target_properties(import_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                              ${CMAKE_CURRENT_BINARY_DIR}/test_cart_import)
add_dependencies(test_cart_import import_child)
