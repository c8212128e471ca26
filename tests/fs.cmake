# fs:USER's RomFS test boots the sample game to settle the game folder.
if(TARGET test_fs)
  target_link_libraries(test_fs PRIVATE corvala_sample)
endif()
# The sample game's save across two runs, through the runner in the program's own folders.
if(TARGET test_sample_save)
  target_link_libraries(test_sample_save PRIVATE corvala_sample)
endif()
