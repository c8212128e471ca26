# test_engine: real game modules built from hand-written "compiled functions" against the kit
# headers, the way the module build compiles generated code: a shared library with hidden
# visibility on Linux (clang++), a DLL on Windows (the mingw cross compiler).
set(eng_src ${CMAKE_CURRENT_SOURCE_DIR}/engine)
set(eng_out ${CMAKE_CURRENT_BINARY_DIR}/test_engine)
file(MAKE_DIRECTORY ${eng_out})
# Modules are compiled with this kit hash; the tests load them with it.
set(eng_kit_hash 0x7E57C0DE)
set(eng_flags -std=gnu++20 -O1 -DNDEBUG -w -fwrapv -ffp-contract=off
    -DTQ_GAME_MODULE -DTQ_KIT_HASH=${eng_kit_hash}u -I${CMAKE_SOURCE_DIR})
if(WIN32)
  set(eng_cxx ${CMAKE_CXX_COMPILER})
  set(eng_link -shared -static)
  set(eng_ext .dll)
else()
  find_program(CORVALA_MODULE_CXX NAMES clang++ clang++-14 REQUIRED)
  set(eng_cxx ${CORVALA_MODULE_CXX})
  # The C++ library stays shared here: a statically linked one leaves its exception pool behind
  # at every unload, which the leak checker of the linux-asan preset reports.
  set(eng_link -shared -fPIC -fvisibility=hidden)
  set(eng_ext .so)
endif()
file(GLOB eng_kit_headers ${CMAKE_SOURCE_DIR}/core/arm/*.h ${CMAKE_SOURCE_DIR}/core/*.h
     ${CMAKE_SOURCE_DIR}/common.h)

set(eng_modules)
function(corvala_engine_module name)
  set(srcs)
  foreach(s ${ARGN})
    list(APPEND srcs ${s})
  endforeach()
  add_custom_command(OUTPUT ${eng_out}/${name}${eng_ext}
    COMMAND ${eng_cxx} ${eng_flags} ${eng_link} -o ${eng_out}/${name}${eng_ext} ${srcs}
    DEPENDS ${srcs} ${eng_kit_headers} VERBATIM
    COMMENT "Building test game module ${name}")
  set(eng_modules ${eng_modules} ${eng_out}/${name}${eng_ext} PARENT_SCOPE)
endfunction()
corvala_engine_module(mod_good ${CMAKE_SOURCE_DIR}/core/arm/module.cpp ${eng_src}/mod_functions.cpp)
# mod_good that marks its folder when loaded (the boot's stamp check).
corvala_engine_module(mod_marker ${CMAKE_SOURCE_DIR}/core/arm/module.cpp ${eng_src}/mod_functions.cpp
                      ${eng_src}/mod_marker.cpp)
corvala_engine_module(mod_calls ${CMAKE_SOURCE_DIR}/core/arm/module.cpp ${eng_src}/mod_calls.cpp)
corvala_engine_module(mod_abi2 ${eng_src}/mod_abi2.cpp)
corvala_engine_module(mod_plain ${eng_src}/mod_plain.cpp)
corvala_engine_module(mod_nullinfo ${eng_src}/mod_nullinfo.cpp)
if(NOT WIN32)
  # One more module built only from the kit as the program writes it out, with the program's
  # kit hash: the kit is complete and its hash is the one a module is checked against.
  set(eng_kit ${CMAKE_CURRENT_BINARY_DIR}/engine_kit)
  add_custom_command(OUTPUT ${eng_out}/mod_kit${eng_ext}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${eng_kit}
    COMMAND writekit ${eng_kit}
    COMMAND ${eng_cxx} @${eng_kit}/module.rsp ${eng_link} -o ${eng_out}/mod_kit${eng_ext}
            ${eng_kit}/core/arm/module.cpp ${eng_src}/mod_functions.cpp
    DEPENDS writekit ${eng_src}/mod_functions.cpp VERBATIM
    COMMENT "Building test game module mod_kit from the written kit")
  list(APPEND eng_modules ${eng_out}/mod_kit${eng_ext})
  target_compile_definitions(test_engine PRIVATE TEST_KIT_MODULE=1)
endif()
add_custom_target(test_engine_modules DEPENDS ${eng_modules})
add_dependencies(test_engine test_engine_modules)
target_compile_definitions(test_engine PRIVATE TEST_KIT_HASH=${eng_kit_hash}u
                           TEST_MODULE_EXT="${eng_ext}")

# test_kit compares the embedded kit with the files in the source tree.
target_compile_definitions(test_kit PRIVATE CORVALA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# The developer options come from the environment when the program reads it at start-up: one
# more run of a single test with them set.
add_test(NAME EngineEnvironment.Set COMMAND test_engine --gtest_filter=EngineEnvironment.ReadAtStartUp
         WORKING_DIRECTORY ${eng_out})
set_tests_properties(EngineEnvironment.Set PROPERTIES
  ENVIRONMENT "TQ_INTERPRET=100,2A0;TQ_WATCH=1004;TQ_INTERP_STATS=1"
  FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED" TIMEOUT 600)
