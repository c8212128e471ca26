# The workload's C built for ARMv6K, each build one ELF that qemu-arm runs and whose flat image the
# interpreter loads: by clang (image), by GCC (image_gcc), and both for Thumb (image_thumb,
# image_gcc_thumb). The same C built natively by clang -O2 goes into the benchmarks.
find_program(CORVALA_ARM_CC NAMES clang-14 clang)
find_program(CORVALA_LLD NAMES ld.lld-14 ld.lld)
find_program(CORVALA_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy)
find_program(CORVALA_ARM_GCC arm-none-eabi-gcc)
if(NOT CORVALA_ARM_CC OR NOT CORVALA_LLD OR NOT CORVALA_OBJCOPY OR NOT CORVALA_ARM_GCC)
  message(FATAL_ERROR "the workload benchmarks need clang, ld.lld, llvm-objcopy and "
                      "arm-none-eabi-gcc (scripts/deps.sh installs them)")
endif()
if(NOT WIN32)
  find_program(CORVALA_QEMU_ARM qemu-arm)
endif()

set(wl_src ${CMAKE_SOURCE_DIR}/bench/workload)
set(wl_out ${CMAKE_BINARY_DIR}/bench_workload)
file(MAKE_DIRECTORY ${wl_out})
set(wl_common -mcpu=mpcore -O2 -ffreestanding -nostdlib -ffp-contract=off -fno-math-errno)
# Thumb-1 has no floating-point instructions, so the Thumb builds pass floats in core registers.
set(wl_clang_arm ${CORVALA_ARM_CC} --target=armv6k-none-eabi ${wl_common} -marm -mfpu=vfpv2
    -mfloat-abi=hard)
set(wl_clang_thumb ${CORVALA_ARM_CC} --target=armv6k-none-eabi ${wl_common} -mthumb -mfpu=vfpv2
    -mfloat-abi=softfp)
set(wl_gcc_arm ${CORVALA_ARM_GCC} ${wl_common} -marm -mfpu=vfpv2 -mfloat-abi=hard)
set(wl_gcc_thumb ${CORVALA_ARM_GCC} ${wl_common} -mthumb -mfpu=vfpv2 -mfloat-abi=softfp)

# workload_image(<name> <compiler and flags>...): ${wl_out}/<name>.elf and <name>.bin.
function(workload_image name)
  set(objects)
  foreach(src ${wl_src}/workload.c ${wl_src}/start.c ${CMAKE_SOURCE_DIR}/tests/interp/rtlib.c)
    get_filename_component(base ${src} NAME_WE)
    set(extra)
    if(base STREQUAL "rtlib" AND ARGV1 STREQUAL CORVALA_ARM_GCC)
      set(extra -fno-tree-loop-distribute-patterns)  # or its memset loop would call memset
    endif()
    add_custom_command(OUTPUT ${wl_out}/${name}_${base}.o
      COMMAND ${ARGN} ${extra} -c ${src} -o ${wl_out}/${name}_${base}.o
      DEPENDS ${src} ${wl_src}/workload.h VERBATIM)
    list(APPEND objects ${wl_out}/${name}_${base}.o)
  endforeach()
  add_custom_command(OUTPUT ${wl_out}/${name}.elf ${wl_out}/${name}.bin
    COMMAND ${CORVALA_LLD} -T ${wl_src}/image.ld -e _start ${objects} -o ${wl_out}/${name}.elf
    COMMAND ${CORVALA_OBJCOPY} -O binary ${wl_out}/${name}.elf ${wl_out}/${name}.bin
    DEPENDS ${objects} ${wl_src}/image.ld VERBATIM)
endfunction()
workload_image(image ${wl_clang_arm})
workload_image(image_gcc ${wl_gcc_arm})
workload_image(image_thumb ${wl_clang_thumb})
workload_image(image_gcc_thumb ${wl_gcc_thumb})
set(wl_images image image_gcc image_thumb image_gcc_thumb)
set(wl_image_files)
foreach(i ${wl_images})
  list(APPEND wl_image_files ${wl_out}/${i}.bin ${wl_out}/${i}.elf)
endforeach()
add_custom_target(bench_workload DEPENDS ${wl_image_files})

# The native build: clang -O2 for the host, as the comparisons ask, whatever compiles the rest.
if(NOT WIN32)
  find_program(CORVALA_HOST_CLANG NAMES clang clang-14 REQUIRED)
  add_custom_command(OUTPUT ${wl_out}/native.o
    COMMAND ${CORVALA_HOST_CLANG} -O2 -ffp-contract=off -fno-math-errno -fPIC -c ${wl_src}/workload.c
            -o ${wl_out}/native.o
    DEPENDS ${wl_src}/workload.c ${wl_src}/workload.h VERBATIM)
  set(wl_native ${wl_out}/native.o)
else()
  set(wl_native ${wl_src}/workload.c)
endif()

set(wl_defs "WORKLOAD_IMAGE=\"${wl_out}/image.bin\"")
if(CORVALA_QEMU_ARM)
  list(APPEND wl_defs "WORKLOAD_QEMU=\"${CORVALA_QEMU_ARM}\"" "WORKLOAD_ELF=\"${wl_out}/image.elf\"")
endif()
set_source_files_properties(${wl_src}/embed.cpp TARGET_DIRECTORY workload_bench PROPERTIES
  OBJECT_DEPENDS ${wl_out}/image.bin COMPILE_DEFINITIONS "${wl_defs}")
set_source_files_properties(bench/workload_bench.cpp TARGET_DIRECTORY workload_bench PROPERTIES
  COMPILE_DEFINITIONS "${wl_defs}")
add_dependencies(workload_bench bench_workload)
target_sources(workload_bench PRIVATE ${wl_src}/embed.cpp ${wl_native})
target_include_directories(workload_bench PRIVATE ${wl_src})
