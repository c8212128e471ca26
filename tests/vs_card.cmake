# Translated vertex programs against the processor's shader on a Direct3D 11 device: Windows
# builds only, run under Wine 10 (label wine10, as tests/d3d11.cmake).
if(WIN32)
  add_executable(test_vs_card ${CMAKE_CURRENT_SOURCE_DIR}/d3d11/test_vs_card.cpp)
  target_link_libraries(test_vs_card PRIVATE corvala_render corvala_warnings GTest::gtest_main
                                             d3d11 d3dcompiler_47)
  set_target_properties(test_vs_card PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                ${CMAKE_CURRENT_BINARY_DIR}/test_vs_card)
  add_test(NAME VsCard.Wine10
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine10.sh run $<TARGET_FILE:test_vs_card>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_vs_card)
  set_tests_properties(VsCard.Wine10 PROPERTIES LABELS wine10 TIMEOUT 900
                                                RESOURCE_LOCK wine10-prefix)
endif()
