# test_emit: the emitter's statements, compiled into a test module the way a game module is
# compiled (clang++ on Linux, the mingw compiler for the Windows DLL), run against the interpreter.
# emit_make_cases writes the module's sources at build time (under Wine for the Windows build).
# The module lies beside the test program, which finds it there.
set(emit_out ${CMAKE_CURRENT_BINARY_DIR}/test_emit)
file(MAKE_DIRECTORY ${emit_out})
add_executable(emit_make_cases ${CMAKE_CURRENT_SOURCE_DIR}/emit/make_cases.cpp)
target_link_libraries(emit_make_cases PRIVATE corvala_core corvala_warnings)
target_include_directories(emit_make_cases PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

set(emit_parts 4)
set(emit_variants 24)
set(emit_sources ${emit_out}/cases_table.cpp)
math(EXPR emit_last "${emit_parts} - 1")
foreach(p RANGE ${emit_last})
  list(APPEND emit_sources ${emit_out}/cases_${p}.cpp)
endforeach()
add_custom_command(OUTPUT ${emit_sources}
  COMMAND emit_make_cases ${emit_out} ${emit_parts} ${emit_variants}
  DEPENDS emit_make_cases VERBATIM
  COMMENT "Writing the emitter's test cases")

# Compiled as game modules are (cmake/game_module.cmake), with the test's own headers; the
# objects of a Linux module are position-independent with hidden symbols.
set(emit_cxx ${CORVALA_GAME_MODULE_CXX})
set(emit_flags ${CORVALA_MODULE_FLAGS} -I${CMAKE_CURRENT_SOURCE_DIR})
if(NOT WIN32)
  list(APPEND emit_flags -fPIC -fvisibility=hidden)
endif()
set(emit_link ${CORVALA_GAME_MODULE_LINK})
set(emit_ext ${CORVALA_MODULE_EXT})
file(GLOB emit_kit_headers ${CMAKE_SOURCE_DIR}/core/arm/*.h ${CMAKE_SOURCE_DIR}/core/*.h
     ${CMAKE_SOURCE_DIR}/common.h)
set(emit_objects)
foreach(src ${emit_sources} ${CMAKE_SOURCE_DIR}/core/arm/module.cpp)
  get_filename_component(name ${src} NAME_WE)
  add_custom_command(OUTPUT ${emit_out}/${name}.o
    COMMAND ${emit_cxx} ${emit_flags} -c ${src} -o ${emit_out}/${name}.o
    DEPENDS ${src} ${emit_kit_headers} ${CMAKE_CURRENT_SOURCE_DIR}/emit/layout.h VERBATIM
    COMMENT "Compiling the emitter's test module: ${name}")
  list(APPEND emit_objects ${emit_out}/${name}.o)
endforeach()
set(emit_module ${emit_out}/emit_cases${emit_ext})
add_custom_command(OUTPUT ${emit_module}
  COMMAND ${emit_cxx} ${emit_link} -o ${emit_module} ${emit_objects}
  DEPENDS ${emit_objects} VERBATIM
  COMMENT "Linking the emitter's test module")
add_custom_target(test_emit_module DEPENDS ${emit_module})
add_dependencies(test_emit test_emit_module)
target_include_directories(test_emit PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_emit PRIVATE EMIT_MODULE="emit_cases${emit_ext}")
