# The kit's file table: the ten kit files, embedded byte for byte into the program at build time.
set(CORVALA_KIT_FILES
  common.h core/arm/cpu.h core/arm/decoder.h core/arm/engine.h core/arm/interpreter.h
  core/arm/module.h core/arm/module.cpp core/arm/rt.h core/memory.h core/patches.h)
set(kit_out ${CMAKE_BINARY_DIR}/recomp/kit_files.cpp)
set(kit_deps)
foreach(f ${CORVALA_KIT_FILES})
  list(APPEND kit_deps ${CMAKE_SOURCE_DIR}/${f})
endforeach()
string(REPLACE ";" "," kit_list "${CORVALA_KIT_FILES}")
add_custom_command(
  OUTPUT ${kit_out}
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${kit_out} "-DFILES=${kit_list}"
          -P ${CMAKE_SOURCE_DIR}/core/module/embed_kit.cmake
  DEPENDS ${kit_deps} ${CMAKE_SOURCE_DIR}/core/module/embed_kit.cmake
  COMMENT "Embedding the kit files" VERBATIM)
target_sources(corvala_module PRIVATE ${kit_out})
