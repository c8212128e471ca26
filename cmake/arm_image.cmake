# ARM code for the ARM11 (ARMv6K, MPCore), built at build time with clang, ld.lld and
# llvm-objcopy: the test fixtures today, later a sample game and the recompiler's fixtures.
#
# corvala_arm_image(<name> DIR <folder>
#                   [SOURCES <file>... FLAGS <flag>...] [OBJECTS <object>...] [DEPENDS <file>...]
#                   [LINKER_SCRIPT <script> ENTRY <symbol>]
#                   [EMBED <source> USERS <target>... DEFINITIONS <definition>...
#                    [EMBED_DEPENDS <file>...]])
#
# SOURCES (C or assembly) are compiled with `--target=armv6k-none-eabi -mcpu=mpcore` and FLAGS
# into <folder>/<name>_<file name>.o; DEPENDS names the headers they include. The objects are
# left in <name>_OBJECTS for a later call: a call without LINKER_SCRIPT only compiles (for
# objects built with other flags, such as a Thumb variant).
# With LINKER_SCRIPT, OBJECTS and then the call's own objects (the order lays out the image)
# are linked with ld.lld at ENTRY into
# <folder>/<name>.elf (<name>_ELF) and copied out as the flat image <folder>/<name>.bin
# (<name>_IMAGE), which the custom target <name> builds.
# EMBED compiles <source> into every USERS target that exists, with DEFINITIONS (which name the
# image's path for it to embed) and rebuilt whenever the image or EMBED_DEPENDS change.

set(CORVALA_ARM_TARGET_FLAGS --target=armv6k-none-eabi -mcpu=mpcore)

function(corvala_arm_image name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIR;LINKER_SCRIPT;ENTRY;EMBED"
                        "SOURCES;FLAGS;OBJECTS;DEPENDS;USERS;DEFINITIONS;EMBED_DEPENDS")
  if(NOT CORVALA_ARM_CC OR NOT CORVALA_LLD OR NOT CORVALA_OBJCOPY)
    message(FATAL_ERROR "${name} needs clang, ld.lld and llvm-objcopy (scripts/deps.sh installs them)")
  endif()
  file(MAKE_DIRECTORY ${arg_DIR})
  set(objects)
  foreach(src ${arg_SOURCES})
    get_filename_component(base ${src} NAME_WE)
    set(obj ${arg_DIR}/${name}_${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CORVALA_ARM_CC} ${CORVALA_ARM_TARGET_FLAGS} ${arg_FLAGS} -c ${src} -o ${obj}
      DEPENDS ${src} ${arg_DEPENDS} VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${name}_OBJECTS ${objects} PARENT_SCOPE)
  if(NOT arg_LINKER_SCRIPT)
    return()
  endif()

  set(elf ${arg_DIR}/${name}.elf)
  set(bin ${arg_DIR}/${name}.bin)
  set(objects ${arg_OBJECTS} ${objects})
  add_custom_command(OUTPUT ${bin} BYPRODUCTS ${elf}
    COMMAND ${CORVALA_LLD} -T ${arg_LINKER_SCRIPT} -e ${arg_ENTRY} ${objects} -o ${elf}
    COMMAND ${CORVALA_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${objects} ${arg_LINKER_SCRIPT} VERBATIM)
  add_custom_target(${name} DEPENDS ${bin} ${arg_EMBED_DEPENDS})
  set(${name}_ELF ${elf} PARENT_SCOPE)
  set(${name}_IMAGE ${bin} PARENT_SCOPE)

  if(NOT arg_EMBED)
    return()
  endif()
  set(users)
  foreach(t ${arg_USERS})
    if(TARGET ${t})
      list(APPEND users ${t})
    endif()
  endforeach()
  if(NOT users)
    return()
  endif()
  set_source_files_properties(${arg_EMBED} TARGET_DIRECTORY ${users} PROPERTIES
    OBJECT_DEPENDS "${bin};${arg_EMBED_DEPENDS}"
    COMPILE_DEFINITIONS "${arg_DEFINITIONS}")
  foreach(t ${users})
    add_dependencies(${t} ${name})
    target_sources(${t} PRIVATE ${arg_EMBED})
  endforeach()
endfunction()
