# Compiles every generated source of GEN with the kit's module source into the module OUT.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
separate_arguments(link UNIX_COMMAND "${LINK}")
file(GLOB sources ${GEN}/*.cpp)
list(SORT sources)
execute_process(COMMAND ${CXX} ${flags} ${link} -o ${OUT} ${sources} ${KIT_MODULE}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The recompiled image did not compile (${result})")
endif()
