# The stand-in for the engine's programs (see standin.c for its log). Every
# test executable gets its path as TKL_STANDIN, so end-to-end tests of the
# launch buttons can copy it into their working directory too.
enable_language(C)
add_executable(tkl_standin standin.c)
set_target_properties(tkl_standin PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)

get_property(tkl_test_targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(target ${tkl_test_targets})
  if(target MATCHES "^tst_")
    add_dependencies(${target} tkl_standin)
    target_compile_definitions(${target} PRIVATE TKL_STANDIN="$<TARGET_FILE:tkl_standin>")
  endif()
endforeach()
