# The main window and the small objects it asks and tells.
target_sources(morvane_widgets PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_remote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmanaform_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/busyanimation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/databaselist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trayicon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/turkish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/singleinstance.cpp)

# The running copy answers a later copy on a local socket.
find_package(Qt6 REQUIRED COMPONENTS Network)
target_link_libraries(morvane_widgets PUBLIC Qt6::Network)
