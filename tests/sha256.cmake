# Random files and their sha256sum digests, made once at build time, so that the digest test
# has an outside oracle also where it runs under Wine.
set(sha256_data ${CMAKE_CURRENT_BINARY_DIR}/sha256_data)
add_custom_command(
  OUTPUT ${sha256_data}/digests.txt
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/make_sha256_data.sh ${sha256_data}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_sha256_data.sh
  COMMENT "Random SHA-256 test files")
add_custom_target(sha256_data DEPENDS ${sha256_data}/digests.txt)
add_dependencies(test_sha256 sha256_data)
if(WIN32)
  # Wine shows the Linux root as drive Z:.
  target_compile_definitions(test_sha256 PRIVATE TQ_SHA256_DATA="Z:${sha256_data}")
else()
  target_compile_definitions(test_sha256 PRIVATE TQ_SHA256_DATA="${sha256_data}")
endif()
