# run files
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/compressor.h
  ${CMAKE_CURRENT_LIST_DIR}/compressor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backuprun.h
  ${CMAKE_CURRENT_LIST_DIR}/backuprun.cpp)
