# The pica program's fragment lighting and shadow passes on a Direct3D 11 device: Windows builds
# only, run under Wine 10 (label wine10, as tests/d3d11.cmake).
if(WIN32)
  add_executable(test_pica_card ${CMAKE_CURRENT_SOURCE_DIR}/d3d11/test_pica_card.cpp)
  target_link_libraries(test_pica_card PRIVATE corvala_d3d11 corvala_warnings GTest::gtest_main)
  set_target_properties(test_pica_card PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                  ${CMAKE_CURRENT_BINARY_DIR}/test_pica_card)
  add_test(NAME PicaCard.Wine10
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine10.sh run $<TARGET_FILE:test_pica_card>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_pica_card)
  set_tests_properties(PicaCard.Wine10 PROPERTIES LABELS wine10 TIMEOUT 300
                                                  RESOURCE_LOCK wine10-prefix)
endif()
