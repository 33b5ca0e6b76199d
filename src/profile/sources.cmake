# The backup profile: every choice a run and the schedule need, one typed
# value, loaded and saved by one store over the settings table.
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backupprofile.cpp)
