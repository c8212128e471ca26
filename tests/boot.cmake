# Boot and runner tests run the sample game (sample/), linked in as it was built.
foreach(t test_boot test_runner)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE corvala_sample)
  endif()
endforeach()
