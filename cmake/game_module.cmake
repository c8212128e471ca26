# A game module made from an ARM image we linked ourselves: code discovery and the generator run
# by tools/recompelf, the sources compiled with the kit's module source as the module build compiles game code
# (clang++ on Linux, a shared library with hidden visibility; the mingw compiler's DLL for
# Windows), with the test modules' kit hash 0x7E57C0DE.
#
# corvala_game_module(<name> ELF <elf> IMAGE <bin> DIR <folder> [DEPENDS <target>...])
#
# Builds <folder>/<name><ext> (<name>_MODULE, the extension in CORVALA_MODULE_EXT) from the
# sources in <folder>/<name>_gen through the custom target <name>.

set(CORVALA_MODULE_FLAGS -std=gnu++20 -O1 -DNDEBUG -w -fwrapv
    -ffp-contract=off -DTQ_GAME_MODULE -DTQ_KIT_HASH=0x7E57C0DEu -I${CMAKE_SOURCE_DIR})
if(WIN32)
  set(CORVALA_GAME_MODULE_CXX ${CMAKE_CXX_COMPILER})
  set(CORVALA_GAME_MODULE_LINK -shared -static)
  set(CORVALA_MODULE_EXT .dll)
else()
  find_program(CORVALA_MODULE_CXX NAMES clang++ clang++-14 REQUIRED)
  set(CORVALA_GAME_MODULE_CXX ${CORVALA_MODULE_CXX})
  set(CORVALA_GAME_MODULE_LINK -shared -fPIC -fvisibility=hidden)
  set(CORVALA_MODULE_EXT .so)
endif()

function(corvala_game_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ELF;IMAGE;DIR" "DEPENDS")
  file(MAKE_DIRECTORY ${arg_DIR})
  set(module ${arg_DIR}/${name}${CORVALA_MODULE_EXT})
  file(GLOB kit_headers ${CMAKE_SOURCE_DIR}/core/arm/*.h ${CMAKE_SOURCE_DIR}/core/*.h
       ${CMAKE_SOURCE_DIR}/common.h)
  string(REPLACE ";" " " flags "${CORVALA_MODULE_FLAGS}")
  string(REPLACE ";" " " link "${CORVALA_GAME_MODULE_LINK}")
  add_custom_command(OUTPUT ${module}
    COMMAND recompelf ${arg_ELF} ${arg_IMAGE} ${arg_DIR}/${name}_gen
    COMMAND ${CMAKE_COMMAND} -DCXX=${CORVALA_GAME_MODULE_CXX} "-DFLAGS=${flags}" "-DLINK=${link}"
            -DGEN=${arg_DIR}/${name}_gen -DKIT_MODULE=${CMAKE_SOURCE_DIR}/core/arm/module.cpp
            -DOUT=${module} -P ${CMAKE_SOURCE_DIR}/cmake/build_game_module.cmake
    DEPENDS recompelf ${arg_IMAGE} ${kit_headers} ${CMAKE_SOURCE_DIR}/cmake/build_game_module.cmake
            ${CMAKE_SOURCE_DIR}/core/arm/module.cpp VERBATIM
    COMMENT "Recompiling ${arg_IMAGE} into the game module ${name}")
  add_custom_target(${name} DEPENDS ${module} ${arg_DEPENDS})
  set(${name}_MODULE ${module} PARENT_SCOPE)
endfunction()
