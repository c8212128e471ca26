# The Windows shell's presenter and program under Wine 10 (label wine10, Direct3D 11 with run-time
# HLSL); the preparation steps that need Debian's Wine (the stand-in compiler) run there.
if(WIN32)
  # The presenter on its own device, with windows of its own (the test defines the shell's
  # settings).
  add_executable(test_presenter ${CMAKE_CURRENT_SOURCE_DIR}/shell/test_presenter.cpp
                                ${CMAKE_SOURCE_DIR}/win/presenter.cpp ${CMAKE_SOURCE_DIR}/win/shell.cpp)
  target_compile_definitions(test_presenter PRIVATE UNICODE _UNICODE WINVER=0x0A00
                                                    _WIN32_WINNT=0x0A00)
  target_include_directories(test_presenter PRIVATE ${CORVALA_MINGW_ZLIB_INCLUDE})
  target_link_libraries(test_presenter PRIVATE corvala_d3d11 corvala_app corvala_warnings
                        GTest::gtest_main ${CORVALA_MINGW_ZLIB} d3d11 dxgi d3dcompiler_47 dxguid
                        user32 gdi32)
  set_target_properties(test_presenter PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                  ${CMAKE_CURRENT_BINARY_DIR}/test_presenter)
  add_test(NAME Presenter.Wine10
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine10.sh run $<TARGET_FILE:test_presenter>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/test_presenter)
  # A Wine prefix of its own: a Wine session stays bound to the X display it first saw.
  set_tests_properties(Presenter.Wine10 PROPERTIES LABELS wine10 TIMEOUT 900 ENVIRONMENT
                       CORVALA_WINE10_PREFIX=${CMAKE_SOURCE_DIR}/build/wine10-prefix-presenter)

  # A player at the keyboard with the second window in front, for the program's runs under
  # Wine 10.
  add_executable(key_driver ${CMAKE_CURRENT_SOURCE_DIR}/shell/key_driver.cpp)
  target_compile_definitions(key_driver PRIVATE UNICODE _UNICODE WINVER=0x0A00 _WIN32_WINNT=0x0A00)
  target_link_options(key_driver PRIVATE -municode)
  target_link_libraries(key_driver PRIVATE corvala_warnings user32)

  # Builds the module of the game folder beside it, for the program's runs under Wine 10.
  add_executable(build_module ${CMAKE_CURRENT_SOURCE_DIR}/shell/build_module.cpp)
  target_link_libraries(build_module PRIVATE corvala_core corvala_warnings)
endif()

if(WIN32)
  # Checks the program's screenshots and sound; run under Debian's Wine by tests/corvala_win10.sh.
  add_executable(output_check ${CMAKE_CURRENT_SOURCE_DIR}/shell/output_check.cpp)
  target_include_directories(output_check PRIVATE ${CORVALA_MINGW_ZLIB_INCLUDE})
  target_link_libraries(output_check PRIVATE corvala_core corvala_warnings GTest::gtest_main
                        ${CORVALA_MINGW_ZLIB})
endif()
