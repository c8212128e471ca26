# test_interp: an ARMv6K fixture image of C and assembly kernels, built here with clang and
# ld.lld; the same C kernels built natively into the test; and the records of the same image
# run under qemu-arm (ARM11 MPCore) as the independent oracle.
find_program(CORVALA_QEMU_ARM qemu-arm)
if(NOT CORVALA_ARM_CC OR NOT CORVALA_LLD OR NOT CORVALA_OBJCOPY)
  message(FATAL_ERROR "test_interp needs clang, ld.lld and llvm-objcopy (scripts/deps.sh installs them)")
endif()

set(fx_src ${CMAKE_CURRENT_SOURCE_DIR}/interp)
set(fx_out ${CMAKE_CURRENT_BINARY_DIR}/interp_fixture)
file(MAKE_DIRECTORY ${fx_out})
set(fx_flags --target=armv6k-none-eabi -mcpu=mpcore -O2 -ffreestanding -nostdlib -ffp-contract=off
    -fno-math-errno -w)
set(fx_arm -marm -mfpu=vfpv2 -mfloat-abi=hard)

set(fx_objects)
function(corvala_arm_object name src)
  add_custom_command(OUTPUT ${fx_out}/${name}.o
    COMMAND ${CORVALA_ARM_CC} ${fx_flags} ${ARGN} -c ${src} -o ${fx_out}/${name}.o
    DEPENDS ${src} ${fx_src}/fixture.h VERBATIM)
  set(fx_objects ${fx_objects} ${fx_out}/${name}.o PARENT_SCOPE)
endfunction()
corvala_arm_object(kernels_arm ${fx_src}/kernels.c ${fx_arm})
corvala_arm_object(kernels_thumb ${fx_src}/kernels.c -mthumb -mfloat-abi=soft -DKTHUMB)
corvala_arm_object(driver ${fx_src}/driver.c ${fx_arm})
corvala_arm_object(rtlib ${fx_src}/rtlib.c ${fx_arm})
corvala_arm_object(asm ${fx_src}/asm.S ${fx_arm})
corvala_arm_object(qemu_start ${fx_src}/qemu_start.c ${fx_arm})
list(REMOVE_ITEM fx_objects ${fx_out}/qemu_start.o)

add_custom_command(OUTPUT ${fx_out}/image.bin
  COMMAND ${CORVALA_LLD} -T ${fx_src}/image.ld -e runGroup ${fx_objects} -o ${fx_out}/image.elf
  COMMAND ${CORVALA_OBJCOPY} -O binary ${fx_out}/image.elf ${fx_out}/image.bin
  DEPENDS ${fx_objects} ${fx_src}/image.ld VERBATIM)

if(CORVALA_QEMU_ARM)
  add_custom_command(OUTPUT ${fx_out}/expected.bin
    COMMAND ${CORVALA_LLD} -T ${fx_src}/image.ld -e _start ${fx_objects} ${fx_out}/qemu_start.o
            -o ${fx_out}/qemu.elf
    COMMAND ${CORVALA_QEMU_ARM} -cpu arm11mpcore ${fx_out}/qemu.elf > ${fx_out}/expected.bin
    DEPENDS ${fx_objects} ${fx_out}/qemu_start.o ${fx_src}/image.ld VERBATIM)
  set(fx_has_qemu 1)
else()
  message(WARNING "qemu-arm not found: test_interp runs without its qemu oracle (scripts/deps.sh installs qemu-user)")
  file(WRITE ${fx_out}/expected.bin "")
  set(fx_has_qemu 0)
endif()

add_custom_target(interp_fixture DEPENDS ${fx_out}/image.bin ${fx_out}/expected.bin)

set(fx_embed ${fx_src}/embed.cpp)
set(fx_users)
foreach(t test_interp interp_bench)
  if(TARGET ${t})
    list(APPEND fx_users ${t})
  endif()
endforeach()
set_source_files_properties(${fx_embed} TARGET_DIRECTORY ${fx_users} PROPERTIES
  OBJECT_DEPENDS "${fx_out}/image.bin;${fx_out}/expected.bin"
  COMPILE_DEFINITIONS "INTERP_IMAGE=\"${fx_out}/image.bin\";INTERP_EXPECTED=\"${fx_out}/expected.bin\";INTERP_HAS_QEMU=${fx_has_qemu}")
foreach(t ${fx_users})
  add_dependencies(${t} interp_fixture)
  target_sources(${t} PRIVATE ${fx_embed} ${fx_src}/kernels.c ${fx_src}/driver.c)
  target_include_directories(${t} PRIVATE ${fx_src})
endforeach()
