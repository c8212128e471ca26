# The renderer's bookkeeping, tested on every system.
target_link_libraries(test_renderer_logic PRIVATE corvala_render)
