# test_fault and test_kernel_arm: small ARM programs (tests/kernel/programs.S) assembled here
# with clang and ld.lld and run end to end through the interpreter.
set(kp_src ${CMAKE_CURRENT_SOURCE_DIR}/kernel)
set(kp_out ${CMAKE_CURRENT_BINARY_DIR}/kernel_programs)
file(MAKE_DIRECTORY ${kp_out})
add_custom_command(OUTPUT ${kp_out}/programs.bin
  COMMAND ${CORVALA_ARM_CC} --target=armv6k-none-eabi -mcpu=mpcore -marm -c ${kp_src}/programs.S
          -o ${kp_out}/programs.o
  COMMAND ${CORVALA_LLD} -T ${kp_src}/programs.ld -e table ${kp_out}/programs.o -o ${kp_out}/programs.elf
  COMMAND ${CORVALA_OBJCOPY} -O binary ${kp_out}/programs.elf ${kp_out}/programs.bin
  DEPENDS ${kp_src}/programs.S ${kp_src}/programs.ld VERBATIM)
add_custom_target(kernel_programs DEPENDS ${kp_out}/programs.bin)
set(kp_users)
foreach(t test_fault test_kernel_arm)
  if(TARGET ${t})
    list(APPEND kp_users ${t})
  endif()
endforeach()
set_source_files_properties(${kp_src}/embed.cpp TARGET_DIRECTORY ${kp_users} PROPERTIES
  OBJECT_DEPENDS ${kp_out}/programs.bin
  COMPILE_DEFINITIONS "KERNEL_PROGRAMS=\"${kp_out}/programs.bin\"")
foreach(t ${kp_users})
  add_dependencies(${t} kernel_programs)
  target_sources(${t} PRIVATE ${kp_src}/embed.cpp)
endforeach()
