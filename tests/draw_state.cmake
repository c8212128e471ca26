# What the Direct3D 11 renderer works out of a draw, tested on every system.
target_link_libraries(test_draw_state PRIVATE corvala_render)
