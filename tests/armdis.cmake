# The armdis developer tool: its command line and its llvm-objdump-like layout.
add_test(NAME armdis.ThumbWords COMMAND armdis --thumb --addr 100000 4770 f7fffffe de12)
set_tests_properties(armdis.ThumbWords PROPERTIES PASS_REGULAR_EXPRESSION
  "100000: 70 47        \tbx[\r\n]+  100002: ff f7 fe ff  \tbl\t0x100002[\r\n]+  100006: 12 de        \tudf")
add_test(NAME armdis.ArmWords COMMAND armdis e1a00000 0x0a000000 e320f005)
set_tests_properties(armdis.ArmWords PROPERTIES PASS_REGULAR_EXPRESSION
  "0: 00 00 a0 e1  \tmov[\r\n]+       4: 00 00 00 0a  \tbeq\t0xc[\r\n]+       8: 05 f0 20 e3  \t<unknown>")
add_test(NAME armdis.MissingFile COMMAND armdis --arm no-such-file.bin)
set_tests_properties(armdis.MissingFile PROPERTIES WILL_FAIL TRUE)
# mov r0, r0; bx lr; and one stray byte that is reported and skipped.
add_test(NAME armdis.File COMMAND armdis --arm ${CMAKE_CURRENT_SOURCE_DIR}/data/armdis_sample.bin)
set_tests_properties(armdis.File PROPERTIES PASS_REGULAR_EXPRESSION
  "0: 00 00 a0 e1  \tmov[\r\n]+       4: 1e ff 2f e1  \tbx[\r\n]+")
