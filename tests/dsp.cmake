# The DSP tests also run the sample game's sound (sample/).
if(TARGET test_dsp)
  target_link_libraries(test_dsp PRIVATE corvala_sample)
endif()
