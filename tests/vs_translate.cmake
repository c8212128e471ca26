# The vertex-program translation lives in the renderer's portable part.
target_link_libraries(test_vs_translate PRIVATE corvala_render)
