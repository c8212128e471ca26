# Surfaces and their coherence with game memory, on a stand-in card.
target_link_libraries(test_surfaces PRIVATE corvala_render)
