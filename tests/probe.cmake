# tkl built from the same entry file, with a main of its own that answers the
# message boxes, reports what was shown and can press one button: the shipped
# program has none of this.
qt_add_executable(tkl_probe ${CMAKE_SOURCE_DIR}/tkl.cpp probe.cpp)
target_compile_definitions(tkl_probe PRIVATE TKL_NO_MAIN)
target_link_libraries(tkl_probe PRIVATE tkl_forms)
foreach(t tst_startup tst_launch)
  if(TARGET ${t})
    add_dependencies(${t} tkl_probe)
    target_compile_definitions(${t} PRIVATE TKL_PROBE="$<TARGET_FILE:tkl_probe>")
  endif()
endforeach()
