# End-to-end: the real tkl under a private X server (Xvfb), driven with
# xdotool; see e2e/e2e.sh. Skipped (code 77) where no X server can start.
find_package(X11)
set(tkl_e2e_closer "")
if(X11_FOUND)
  # Without a window manager something must send the close request.
  add_executable(tkl_e2e_closewindow e2e/closewindow.c)
  target_link_libraries(tkl_e2e_closewindow PRIVATE X11::X11 tkl_warnings)
  set_target_properties(tkl_e2e_closewindow PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  set(tkl_e2e_closer "$<TARGET_FILE:tkl_e2e_closewindow>")
endif()

add_test(NAME e2e_xvfb
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e.sh $<TARGET_FILE:tkl> $<TARGET_FILE:tkl_standin> "${tkl_e2e_closer}")
set_tests_properties(e2e_xvfb PROPERTIES TIMEOUT 110 SKIP_RETURN_CODE 77 LABELS e2e)
