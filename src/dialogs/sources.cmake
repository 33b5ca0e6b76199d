# files of this subsystem: target_sources(morvane_core|morvane_widgets PRIVATE ...)
target_sources(morvane_widgets PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/frmabout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmtemas.cpp)
