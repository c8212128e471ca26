# test_fault and test_kernel_arm: small ARM programs (tests/kernel/programs.S) assembled here
# with clang and ld.lld and run end to end through the interpreter.
set(kp_src ${CMAKE_CURRENT_SOURCE_DIR}/kernel)
set(kp_out ${CMAKE_CURRENT_BINARY_DIR}/kernel_programs)
corvala_arm_image(kernel_programs DIR ${kp_out} SOURCES ${kp_src}/programs.S FLAGS -marm
  LINKER_SCRIPT ${kp_src}/programs.ld ENTRY table
  EMBED ${kp_src}/embed.cpp USERS test_fault test_kernel_arm
  DEFINITIONS "KERNEL_PROGRAMS=\"${kp_out}/kernel_programs.bin\"")
