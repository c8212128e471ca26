# The Windows program drawing the sample game on the card under Wine 10 (label wine10), its
# screenshots held against the software ones. Prefixes of its own, so no lock.
if(WIN32 AND TARGET corvala)
  # Found here as well: png.cmake, which also finds them, is read after this file.
  find_library(CORVALA_MINGW_ZLIB NAMES libz.a REQUIRED)
  find_path(CORVALA_MINGW_ZLIB_INCLUDE zlib.h REQUIRED)
  add_executable(card_shot_check ${CMAKE_CURRENT_SOURCE_DIR}/shell/card_shot_check.cpp)
  target_include_directories(card_shot_check PRIVATE ${CORVALA_MINGW_ZLIB_INCLUDE})
  target_link_libraries(card_shot_check PRIVATE corvala_core corvala_warnings GTest::gtest_main
                        ${CORVALA_MINGW_ZLIB})
  add_test(NAME corvala_card.Wine10
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/corvala_card.sh $<TARGET_FILE:corvala>
                   $<TARGET_FILE:mkimage> ${CMAKE_CROSSCOMPILING_EMULATOR}
                   $<TARGET_FILE:standin_clang> $<TARGET_FILE:build_module>
                   $<TARGET_FILE:card_shot_check>)
  set_tests_properties(corvala_card.Wine10 PROPERTIES LABELS wine10 TIMEOUT 900)
endif()
