# test_recomp: the interpreter's ARM fixture image recompiled by the generator, built into a game
# module with the kit (clang++ on Linux, the mingw compiler for the Windows DLL) and run compiled
# through the engine, kernel by kernel against the interpreter and qemu-arm's records.
set(rc_out ${CMAKE_CURRENT_BINARY_DIR}/test_recomp)
file(MAKE_DIRECTORY ${rc_out})
add_executable(fixture_gen ${CMAKE_CURRENT_SOURCE_DIR}/recomp/fixture_gen.cpp)
target_link_libraries(fixture_gen PRIVATE corvala_core corvala_warnings)

set(rc_flags -std=gnu++20 -O1 -DNDEBUG -w -fno-strict-aliasing -fwrapv -ffp-contract=off
    -DTQ_GAME_MODULE -DTQ_KIT_HASH=0x7E57C0DEu -I${CMAKE_SOURCE_DIR})
if(WIN32)
  set(rc_cxx ${CMAKE_CXX_COMPILER})
  set(rc_link -shared -static)
  set(rc_ext .dll)
else()
  find_program(CORVALA_MODULE_CXX NAMES clang++ clang++-14 REQUIRED)
  set(rc_cxx ${CORVALA_MODULE_CXX})
  set(rc_link -shared -fPIC -fvisibility=hidden)
  set(rc_ext .so)
endif()
set(rc_module ${rc_out}/fixture_module${rc_ext})
file(GLOB rc_kit_headers ${CMAKE_SOURCE_DIR}/core/arm/*.h ${CMAKE_SOURCE_DIR}/core/*.h
     ${CMAKE_SOURCE_DIR}/common.h)
string(REPLACE ";" " " rc_flags_text "${rc_flags}")
string(REPLACE ";" " " rc_link_text "${rc_link}")
add_custom_command(OUTPUT ${rc_module}
  COMMAND fixture_gen ${interp_fixture_ELF} ${interp_fixture_IMAGE} ${rc_out}/gen
  COMMAND ${CMAKE_COMMAND} -DCXX=${rc_cxx} "-DFLAGS=${rc_flags_text}" "-DLINK=${rc_link_text}"
          -DGEN=${rc_out}/gen -DKIT_MODULE=${CMAKE_SOURCE_DIR}/core/arm/module.cpp -DOUT=${rc_module}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/recomp/build_module.cmake
  DEPENDS fixture_gen ${interp_fixture_IMAGE} ${rc_kit_headers}
          ${CMAKE_CURRENT_SOURCE_DIR}/recomp/build_module.cmake VERBATIM
  COMMENT "Recompiling the interpreter's fixture into a game module")
add_custom_target(test_recomp_module DEPENDS ${rc_module})
add_dependencies(test_recomp test_recomp_module interp_fixture)
target_compile_definitions(test_recomp PRIVATE RECOMP_MODULE="fixture_module${rc_ext}")

# The fixture image and qemu's records, embedded as the interpreter's test embeds them.
set_source_files_properties(${fx_src}/embed.cpp TARGET_DIRECTORY test_recomp PROPERTIES
  OBJECT_DEPENDS "${interp_fixture_IMAGE};${fx_expected}"
  COMPILE_DEFINITIONS "INTERP_IMAGE=\"${interp_fixture_IMAGE}\";INTERP_EXPECTED=\"${fx_expected}\";INTERP_HAS_QEMU=${fx_has_qemu}")
target_sources(test_recomp PRIVATE ${fx_src}/embed.cpp ${fx_src}/kernels.c ${fx_src}/driver.c)
target_include_directories(test_recomp PRIVATE ${fx_src})
