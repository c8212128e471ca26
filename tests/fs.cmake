# fs:USER's RomFS test boots the sample game to settle the game folder.
if(TARGET test_fs)
  target_link_libraries(test_fs PRIVATE corvala_sample)
endif()
