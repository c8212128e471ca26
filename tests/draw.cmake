# Draw results must not depend on the pool's size: the threaded cases with one thread and with 8.
foreach(threads 1 8)
  add_test(NAME DrawThreads${threads} COMMAND test_draw --gtest_filter=DrawThreads*.*
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_draw)
  set_tests_properties(DrawThreads${threads} PROPERTIES ENVIRONMENT TQ_THREADS=${threads} TIMEOUT 600)
endforeach()

# Switches read once per process: each in a process of its own.
foreach(variable TQ_NO_ATTR_PTRS TQ_VS_CHECK)
  add_test(NAME DrawEnv_${variable} COMMAND test_draw --gtest_filter=DrawEnv.*
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_draw)
  set_tests_properties(DrawEnv_${variable} PROPERTIES ENVIRONMENT ${variable}=1 TIMEOUT 600)
endforeach()
