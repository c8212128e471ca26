# Pictures must not depend on the pool's size: the golden scenes, the shared-edge property and
# draws into overlapping buffers with one thread, with 2 and with 8, each in a process of its own.
foreach(threads 1 2 8)
  add_test(NAME RasterThreads${threads} COMMAND test_raster --gtest_filter=Raster.Golden*:Raster.Shared*:Raster.Overlapping*
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_raster)
  set_tests_properties(RasterThreads${threads} PROPERTIES ENVIRONMENT TQ_THREADS=${threads} TIMEOUT 600)
endforeach()

# The verbose shadow statistics are switched once per process.
add_test(NAME RasterShadowLog COMMAND test_raster --gtest_filter=Raster.ShadowLog*
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_raster)
set_tests_properties(RasterShadowLog PROPERTIES ENVIRONMENT TQ_SHADOW_LOG=2 TIMEOUT 600)
