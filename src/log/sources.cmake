target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/activitylog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/detaillog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logsnapshot.cpp)
# the log viewer
target_sources(morvane_widgets PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/logmodel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmlog.cpp)
