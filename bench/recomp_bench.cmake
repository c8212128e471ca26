# recomp_bench: the four builds of the workload of bench/workload, each recompiled into a game
# module (cmake/game_module.cmake), timed compiled, in the interpreter, natively and under
# qemu-arm. The modules lie beside the benchmark.
set(rb_defs)
set(rb_images)
foreach(i ${wl_images})
  corvala_game_module(recomp_bench_${i} ELF ${wl_out}/${i}.elf IMAGE ${wl_out}/${i}.bin
    DIR ${CMAKE_BINARY_DIR} DEPENDS bench_workload)
  add_dependencies(recomp_bench recomp_bench_${i})
  string(TOUPPER ${i} up)
  list(APPEND rb_defs "WORKLOAD_${up}=\"${wl_out}/${i}.bin\"" "WORKLOAD_${up}_ELF=\"${wl_out}/${i}.elf\"")
  list(APPEND rb_images ${wl_out}/${i}.bin)
endforeach()
add_dependencies(recomp_bench bench_workload)
list(APPEND rb_defs "RECOMP_MODULE_EXT=\"${CORVALA_MODULE_EXT}\"")
if(CORVALA_QEMU_ARM AND NOT WIN32)
  list(APPEND rb_defs "WORKLOAD_QEMU=\"${CORVALA_QEMU_ARM}\"")
endif()
set_source_files_properties(bench/recomp_bench.cpp TARGET_DIRECTORY recomp_bench PROPERTIES
  OBJECT_DEPENDS "${rb_images}" COMPILE_DEFINITIONS "${rb_defs}")
target_sources(recomp_bench PRIVATE ${wl_native})
target_include_directories(recomp_bench PRIVATE ${wl_src})
