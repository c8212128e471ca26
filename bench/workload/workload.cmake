# workload_bench: the workload's C built for ARMv6K by clang (one ELF that qemu-arm runs and
# whose flat image the interpreter loads), and the same C built natively into the benchmark.
find_program(CORVALA_ARM_CC NAMES clang-14 clang)
find_program(CORVALA_LLD NAMES ld.lld-14 ld.lld)
find_program(CORVALA_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy)
if(NOT CORVALA_ARM_CC OR NOT CORVALA_LLD OR NOT CORVALA_OBJCOPY)
  message(FATAL_ERROR "workload_bench needs clang, ld.lld and llvm-objcopy (scripts/deps.sh installs them)")
endif()
if(NOT WIN32)
  find_program(CORVALA_QEMU_ARM qemu-arm)
endif()

set(wl_src ${CMAKE_SOURCE_DIR}/bench/workload)
set(wl_out ${CMAKE_BINARY_DIR}/bench_workload)
file(MAKE_DIRECTORY ${wl_out})
set(wl_flags --target=armv6k-none-eabi -mcpu=mpcore -marm -mfpu=vfpv2 -mfloat-abi=hard -O2
    -ffreestanding -nostdlib -ffp-contract=off -fno-math-errno)
set(wl_objects)
foreach(src ${wl_src}/workload.c ${wl_src}/start.c ${CMAKE_SOURCE_DIR}/tests/interp/rtlib.c)
  get_filename_component(name ${src} NAME_WE)
  add_custom_command(OUTPUT ${wl_out}/${name}.o
    COMMAND ${CORVALA_ARM_CC} ${wl_flags} -c ${src} -o ${wl_out}/${name}.o
    DEPENDS ${src} ${wl_src}/workload.h VERBATIM)
  list(APPEND wl_objects ${wl_out}/${name}.o)
endforeach()
add_custom_command(OUTPUT ${wl_out}/image.elf ${wl_out}/image.bin
  COMMAND ${CORVALA_LLD} -T ${wl_src}/image.ld -e _start ${wl_objects} -o ${wl_out}/image.elf
  COMMAND ${CORVALA_OBJCOPY} -O binary ${wl_out}/image.elf ${wl_out}/image.bin
  DEPENDS ${wl_objects} ${wl_src}/image.ld VERBATIM)
add_custom_target(bench_workload DEPENDS ${wl_out}/image.bin)

set(wl_defs "WORKLOAD_IMAGE=\"${wl_out}/image.bin\"")
if(CORVALA_QEMU_ARM)
  list(APPEND wl_defs "WORKLOAD_QEMU=\"${CORVALA_QEMU_ARM}\"" "WORKLOAD_ELF=\"${wl_out}/image.elf\"")
endif()
set_source_files_properties(${wl_src}/embed.cpp TARGET_DIRECTORY workload_bench PROPERTIES
  OBJECT_DEPENDS ${wl_out}/image.bin COMPILE_DEFINITIONS "${wl_defs}")
set_source_files_properties(bench/workload_bench.cpp TARGET_DIRECTORY workload_bench PROPERTIES
  COMPILE_DEFINITIONS "${wl_defs}")
add_dependencies(workload_bench bench_workload)
target_sources(workload_bench PRIVATE ${wl_src}/embed.cpp ${wl_src}/workload.c)
target_include_directories(workload_bench PRIVATE ${wl_src})
