# zlib (and libpng where it exists) check our PNG files and deflate streams: test-only oracles.
# Tests that decode PNG files through tests/png_oracle.h:
set(CORVALA_PNG_ORACLE_TESTS test_screen_layout test_sample_screens)
if(WIN32)
  # Debian's libz-mingw-w64-dev: the static library, so the test needs no DLL under Wine.
  find_library(CORVALA_MINGW_ZLIB NAMES libz.a REQUIRED)
  find_path(CORVALA_MINGW_ZLIB_INCLUDE zlib.h REQUIRED)
  foreach(t test_deflate test_png ${CORVALA_PNG_ORACLE_TESTS})
    target_link_libraries(${t} PRIVATE ${CORVALA_MINGW_ZLIB})
    target_include_directories(${t} PRIVATE ${CORVALA_MINGW_ZLIB_INCLUDE})
  endforeach()
else()
  find_package(ZLIB REQUIRED)
  find_package(PNG REQUIRED)
  target_link_libraries(test_deflate PRIVATE ZLIB::ZLIB)
  foreach(t test_png ${CORVALA_PNG_ORACLE_TESTS})
    target_link_libraries(${t} PRIVATE PNG::PNG ZLIB::ZLIB)
    target_compile_definitions(${t} PRIVATE TQ_HAVE_LIBPNG)
  endforeach()
endif()

# The sample game's screens: the test runs it, and the Linux program's test checks its own
# screenshot with screenshot_check (libpng).
target_link_libraries(test_sample_screens PRIVATE corvala_sample)
if(NOT WIN32)
  add_executable(screenshot_check ${CMAKE_CURRENT_LIST_DIR}/screenshot_check.cpp)
  target_include_directories(screenshot_check PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(screenshot_check PRIVATE PNG::PNG ZLIB::ZLIB corvala_warnings)
endif()
