# recomp_bench: the workload of bench/workload recompiled into a game module
# (cmake/game_module.cmake), timed compiled, in the interpreter, natively and under qemu-arm.
# The module lies beside the benchmark.
corvala_game_module(recomp_bench_module ELF ${wl_out}/image.elf IMAGE ${wl_out}/image.bin
  DIR ${CMAKE_BINARY_DIR} DEPENDS bench_workload)
add_dependencies(recomp_bench recomp_bench_module bench_workload)
set(rb_defs "WORKLOAD_IMAGE=\"${wl_out}/image.bin\""
    "RECOMP_MODULE=\"recomp_bench_module${CORVALA_MODULE_EXT}\"")
if(CORVALA_QEMU_ARM AND NOT WIN32)
  list(APPEND rb_defs "WORKLOAD_QEMU=\"${CORVALA_QEMU_ARM}\"" "WORKLOAD_ELF=\"${wl_out}/image.elf\"")
endif()
set_source_files_properties(${wl_src}/embed.cpp TARGET_DIRECTORY recomp_bench PROPERTIES
  OBJECT_DEPENDS ${wl_out}/image.bin COMPILE_DEFINITIONS "${rb_defs}")
set_source_files_properties(bench/recomp_bench.cpp TARGET_DIRECTORY recomp_bench PROPERTIES
  COMPILE_DEFINITIONS "${rb_defs}")
target_sources(recomp_bench PRIVATE ${wl_src}/embed.cpp ${wl_src}/workload.c)
target_include_directories(recomp_bench PRIVATE ${wl_src})
