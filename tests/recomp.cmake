# test_recomp: the interpreter's ARM fixture image recompiled (code discovery, then the generator)
# into a game module
# (cmake/game_module.cmake) and run compiled through the engine, kernel by kernel against the
# interpreter and qemu-arm's records. The module lies beside the test program.
corvala_game_module(test_recomp_module ELF ${interp_fixture_ELF} IMAGE ${interp_fixture_IMAGE}
  DIR ${CMAKE_CURRENT_BINARY_DIR}/test_recomp)
add_dependencies(test_recomp test_recomp_module interp_fixture)
target_compile_definitions(test_recomp PRIVATE
  RECOMP_MODULE="test_recomp_module${CORVALA_MODULE_EXT}")

# The fixture image and qemu's records, embedded as the interpreter's test embeds them.
set_source_files_properties(${fx_src}/embed.cpp TARGET_DIRECTORY test_recomp PROPERTIES
  OBJECT_DEPENDS "${interp_fixture_IMAGE};${fx_expected}"
  COMPILE_DEFINITIONS "INTERP_IMAGE=\"${interp_fixture_IMAGE}\";INTERP_EXPECTED=\"${fx_expected}\";INTERP_HAS_QEMU=${fx_has_qemu}")
target_sources(test_recomp PRIVATE ${fx_src}/embed.cpp ${fx_src}/kernels.c ${fx_src}/driver.c)
target_include_directories(test_recomp PRIVATE ${fx_src})
