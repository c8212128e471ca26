# libpng reads the texture dumps back where it exists (test-only oracle, as for the PNG writer).
if(NOT WIN32)
  find_package(PNG REQUIRED)
  target_link_libraries(test_texdump PRIVATE PNG::PNG)
  target_compile_definitions(test_texdump PRIVATE TQ_HAVE_LIBPNG)
endif()
