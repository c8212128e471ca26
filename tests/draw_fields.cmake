# The lighting, shadow and debugging fields of the renderer's draws, without a card.
target_link_libraries(test_draw_fields PRIVATE corvala_render)
