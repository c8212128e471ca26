# test_interp: an ARMv6K fixture image of C and assembly kernels, built here with clang and
# ld.lld; the same C kernels built natively into the test; and the records of the same image
# run under qemu-arm (ARM11 MPCore) as the independent oracle.
find_program(CORVALA_QEMU_ARM qemu-arm)

set(fx_src ${CMAKE_CURRENT_SOURCE_DIR}/interp)
set(fx_out ${CMAKE_CURRENT_BINARY_DIR}/interp_fixture)
set(fx_flags -O2 -ffreestanding -nostdlib -ffp-contract=off -fno-math-errno -w)
set(fx_arm ${fx_flags} -marm -mfpu=vfpv2 -mfloat-abi=hard)

corvala_arm_image(interp_arm DIR ${fx_out} FLAGS ${fx_arm} DEPENDS ${fx_src}/fixture.h
  SOURCES ${fx_src}/kernels.c ${fx_src}/driver.c ${fx_src}/rtlib.c ${fx_src}/asm.S)
corvala_arm_image(interp_thumb DIR ${fx_out} SOURCES ${fx_src}/kernels.c
  FLAGS ${fx_flags} -mthumb -mfloat-abi=soft -DKTHUMB DEPENDS ${fx_src}/fixture.h)
# The order of the objects lays out the image: both kernel variants first.
set(fx_objects ${interp_arm_OBJECTS})
list(INSERT fx_objects 1 ${interp_thumb_OBJECTS})

set(fx_expected ${fx_out}/expected.bin)
if(CORVALA_QEMU_ARM)
  # The same objects with a start for qemu's user mode, whose output is the expected records.
  corvala_arm_image(interp_qemu DIR ${fx_out} SOURCES ${fx_src}/qemu_start.c FLAGS ${fx_arm}
    OBJECTS ${fx_objects} LINKER_SCRIPT ${fx_src}/image.ld ENTRY _start)
  add_custom_command(OUTPUT ${fx_expected}
    COMMAND ${CORVALA_QEMU_ARM} -cpu arm11mpcore ${interp_qemu_ELF} > ${fx_expected}
    DEPENDS ${interp_qemu_IMAGE} VERBATIM)
  set(fx_has_qemu 1)
else()
  message(WARNING "qemu-arm not found: test_interp runs without its qemu oracle (scripts/deps.sh installs qemu-user)")
  file(MAKE_DIRECTORY ${fx_out})
  file(WRITE ${fx_expected} "")
  set(fx_has_qemu 0)
endif()

corvala_arm_image(interp_fixture DIR ${fx_out} OBJECTS ${fx_objects}
  LINKER_SCRIPT ${fx_src}/image.ld ENTRY runGroup
  EMBED ${fx_src}/embed.cpp USERS test_interp interp_bench EMBED_DEPENDS ${fx_expected}
  DEFINITIONS "INTERP_IMAGE=\"${fx_out}/interp_fixture.bin\"" "INTERP_EXPECTED=\"${fx_expected}\""
              INTERP_HAS_QEMU=${fx_has_qemu})
# The same C kernels, compiled natively into the programs that compare with them.
foreach(t test_interp interp_bench)
  if(TARGET ${t})
    target_sources(${t} PRIVATE ${fx_src}/kernels.c ${fx_src}/driver.c)
    target_include_directories(${t} PRIVATE ${fx_src})
  endif()
endforeach()
