target_sources(morvane_widgets PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_db.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_tray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lockkeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/singleinstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/termination.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autostart.cpp)
find_package(X11)
if(X11_FOUND AND X11_Xkb_FOUND AND NOT WIN32)
  target_link_libraries(morvane_widgets PRIVATE X11::X11)
  target_compile_definitions(morvane_widgets PRIVATE MORVANE_HAVE_X11)
endif()
