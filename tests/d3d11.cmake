# The Direct3D 11 renderer on a real device with run-time HLSL: Windows builds only, run under
# Wine 10 with Xvfb and Mesa (scripts/wine10.sh), never under Debian's Wine 8, whose HLSL
# compiler miscompiles. Label wine10: the windows test preset leaves these out, the
# windows-wine10 preset (scripts/test.d/wine10.sh) runs only these. One at a time: they share
# the checkout's Wine prefix, whose server the first to end stops under the others.
if(WIN32)
  add_executable(test_d3d11 ${CMAKE_CURRENT_SOURCE_DIR}/d3d11/test_d3d11.cpp)
  target_link_libraries(test_d3d11 PRIVATE corvala_d3d11 corvala_warnings GTest::gtest_main)
  set_target_properties(test_d3d11 PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                              ${CMAKE_CURRENT_BINARY_DIR}/test_d3d11)
  # One Wine start for the whole program: each start costs an X server and a wineserver.
  add_test(NAME D3D11.Wine10
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine10.sh run $<TARGET_FILE:test_d3d11>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_d3d11)
  set_tests_properties(D3D11.Wine10 PROPERTIES LABELS wine10 TIMEOUT 900
                                                RESOURCE_LOCK wine10-prefix)
endif()

# The same scenes from the software pixel pipeline and from the renderer on a device.
if(WIN32)
  add_executable(test_draw_card ${CMAKE_CURRENT_SOURCE_DIR}/d3d11/test_draw_card.cpp)
  target_link_libraries(test_draw_card PRIVATE corvala_d3d11 corvala_warnings GTest::gtest_main)
  set_target_properties(test_draw_card PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                  ${CMAKE_CURRENT_BINARY_DIR}/test_draw_card)
  add_test(NAME DrawCard.Wine10
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine10.sh run $<TARGET_FILE:test_draw_card>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_draw_card)
  set_tests_properties(DrawCard.Wine10 PROPERTIES LABELS wine10 TIMEOUT 600
                                                RESOURCE_LOCK wine10-prefix)
endif()

# The sample game through the runner with the renderer and in software.
if(WIN32)
  add_executable(test_sample_card ${CMAKE_CURRENT_SOURCE_DIR}/d3d11/test_sample_card.cpp)
  target_link_libraries(test_sample_card PRIVATE corvala_d3d11 corvala_sample corvala_warnings
                                                 GTest::gtest_main)
  set_target_properties(test_sample_card PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                    ${CMAKE_CURRENT_BINARY_DIR}/test_sample_card)
  add_test(NAME SampleCard.Wine10
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine10.sh run $<TARGET_FILE:test_sample_card>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_sample_card)
  set_tests_properties(SampleCard.Wine10 PROPERTIES LABELS wine10 TIMEOUT 600
                                                RESOURCE_LOCK wine10-prefix)
endif()
