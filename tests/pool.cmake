# The pool's results must not depend on its size: the same test with one thread and with 16.
foreach(threads 1 16)
  add_test(NAME PoolThreads${threads} COMMAND test_pool --gtest_filter=Pool.*:PoolStress.*)
  set_tests_properties(PoolThreads${threads} PROPERTIES ENVIRONMENT TQ_THREADS=${threads} TIMEOUT 600)
endforeach()
