# The utility benchmark compares with zlib, which the product itself never links.
if(TARGET util_bench)
  if(WIN32)
    target_link_libraries(util_bench PRIVATE ${CORVALA_MINGW_ZLIB})
    target_include_directories(util_bench PRIVATE ${CORVALA_MINGW_ZLIB_INCLUDE})
  else()
    target_link_libraries(util_bench PRIVATE ZLIB::ZLIB)
  endif()
endif()
