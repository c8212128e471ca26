# Draw results must not depend on the pool's size: the threaded cases with one thread and with 8.
foreach(threads 1 8)
  add_test(NAME DrawThreads${threads} COMMAND test_draw --gtest_filter=DrawThreads*.*
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_draw)
  set_tests_properties(DrawThreads${threads} PROPERTIES ENVIRONMENT TQ_THREADS=${threads} TIMEOUT 600)
endforeach()
