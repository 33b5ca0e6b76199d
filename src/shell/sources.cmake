target_sources(morvane_widgets PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_db.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_tray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/singleinstance.cpp)
