# test_discovery: the interpreter fixture's code (tests/interp) linked behind an entry point at
# the start of the text with the switch forms of tests/discovery/start.S, as a game's code is
# laid out; llvm-nm's symbol list of the same ELF is the oracle. discovery_bench: the same with
# hundreds of copies of the kernels, about 4 MiB of text. The sample game (sample/) is checked
# against llvm-nm's list of its own ELF in the same way.
find_program(CORVALA_NM NAMES llvm-nm-14 llvm-nm)
if(NOT CORVALA_ARM_CC OR NOT CORVALA_LLD OR NOT CORVALA_OBJCOPY OR NOT CORVALA_NM)
  message(FATAL_ERROR "test_discovery needs clang, ld.lld, llvm-objcopy and llvm-nm (scripts/deps.sh installs them)")
endif()

set(dx_src ${CMAKE_CURRENT_SOURCE_DIR}/discovery)
set(dx_interp ${CMAKE_CURRENT_SOURCE_DIR}/interp)
set(dx_out ${CMAKE_CURRENT_BINARY_DIR}/discovery_fixture)
file(MAKE_DIRECTORY ${dx_out})
set(dx_flags --target=armv6k-none-eabi -mcpu=mpcore -O2 -ffreestanding -nostdlib -ffp-contract=off
    -fno-math-errno -w -I${dx_interp})
set(dx_arm -marm -mfpu=vfpv2 -mfloat-abi=hard)

set(dx_objects)
function(corvala_dx_object name src)
  add_custom_command(OUTPUT ${dx_out}/${name}.o
    COMMAND ${CORVALA_ARM_CC} ${dx_flags} ${ARGN} -c ${src} -o ${dx_out}/${name}.o
    DEPENDS ${src} ${dx_interp}/fixture.h VERBATIM)
  set(dx_objects ${dx_objects} ${dx_out}/${name}.o PARENT_SCOPE)
endfunction()
corvala_dx_object(start ${dx_src}/start.S ${dx_arm})
corvala_dx_object(kernels_arm ${dx_interp}/kernels.c ${dx_arm})
corvala_dx_object(kernels_thumb ${dx_interp}/kernels.c -mthumb -mfloat-abi=soft -DKTHUMB)
corvala_dx_object(driver ${dx_interp}/driver.c ${dx_arm})
corvala_dx_object(rtlib ${dx_interp}/rtlib.c ${dx_arm})
corvala_dx_object(asm ${dx_interp}/asm.S ${dx_arm})

add_custom_command(OUTPUT ${dx_out}/code.bin ${dx_out}/symbols.txt
  COMMAND ${CORVALA_LLD} -T ${dx_src}/image.ld -e _start ${dx_objects} -o ${dx_out}/image.elf
  COMMAND ${CORVALA_OBJCOPY} -O binary ${dx_out}/image.elf ${dx_out}/code.bin
  COMMAND ${CORVALA_NM} -n --special-syms ${dx_out}/image.elf > ${dx_out}/symbols.txt
  DEPENDS ${dx_objects} ${dx_src}/image.ld VERBATIM)
add_custom_target(discovery_fixture DEPENDS ${dx_out}/code.bin ${dx_out}/symbols.txt)

# About 7 KiB of kernels a copy: 560 copies make about 4 MiB of text.
set(dx_bench ${dx_out}/bench)
list(REMOVE_ITEM dx_objects ${dx_out}/kernels_arm.o ${dx_out}/kernels_thumb.o)
add_custom_command(OUTPUT ${dx_bench}/code.bin ${dx_bench}/symbols.txt
  COMMAND bash ${dx_src}/make_bench_image.sh ${CORVALA_OBJCOPY} ${CORVALA_LLD} ${CORVALA_NM}
          ${dx_src}/image.ld ${dx_bench} 560 ${dx_out}/kernels_arm.o ${dx_out}/kernels_thumb.o
          ${dx_objects}
  DEPENDS ${dx_src}/make_bench_image.sh ${dx_src}/image.ld ${dx_objects} ${dx_out}/kernels_arm.o
          ${dx_out}/kernels_thumb.o VERBATIM)
add_custom_target(discovery_bench_image DEPENDS ${dx_bench}/code.bin ${dx_bench}/symbols.txt)

# The sample game's symbols (its code is corvala_sample's): the same oracle on a whole program.
add_custom_command(OUTPUT ${dx_out}/sample_symbols.txt
  COMMAND ${CORVALA_NM} -n --special-syms ${sample_game_ELF} > ${dx_out}/sample_symbols.txt
  DEPENDS sample_game ${sample_game_ELF} VERBATIM)
add_custom_target(discovery_sample_symbols DEPENDS ${dx_out}/sample_symbols.txt)

set(dx_embed ${dx_src}/embed.cpp)
if(TARGET test_discovery)
  set_source_files_properties(${dx_embed} TARGET_DIRECTORY test_discovery PROPERTIES
    OBJECT_DEPENDS "${dx_out}/code.bin;${dx_out}/symbols.txt;${dx_out}/sample_symbols.txt"
    COMPILE_DEFINITIONS "DISCOVERY_CODE=\"${dx_out}/code.bin\";DISCOVERY_SYMBOLS=\"${dx_out}/symbols.txt\";SAMPLE_SYMBOLS=\"${dx_out}/sample_symbols.txt\"")
  add_dependencies(test_discovery discovery_fixture discovery_sample_symbols)
  target_sources(test_discovery PRIVATE ${dx_embed})
  target_include_directories(test_discovery PRIVATE ${dx_src})
  target_link_libraries(test_discovery PRIVATE corvala_sample)
endif()
if(TARGET discovery_bench)
  add_dependencies(discovery_bench discovery_bench_image)
  target_compile_definitions(discovery_bench PRIVATE
    DISCOVERY_BENCH_DIR="${dx_bench}")
endif()
