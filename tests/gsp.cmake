# A display transfer over its own input gives the same bytes whatever the pool's size: each
# thread count in a process of its own, as the pool reads TQ_THREADS when it is made.
foreach(threads 1 2 8)
  add_test(NAME GspThreads${threads}
           COMMAND test_gsp --gtest_filter=Gsp.OverlappingTransfersReadTheirInputAsItWas
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_gsp)
  set_tests_properties(GspThreads${threads} PROPERTIES ENVIRONMENT TQ_THREADS=${threads} TIMEOUT 600)
endforeach()
