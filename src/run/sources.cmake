# The run: one backup from the stored settings or the window, its
# bookkeeping, and a run in a process without a window.
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backuprun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backupjob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runstep.h
  ${CMAKE_CURRENT_LIST_DIR}/runsteps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remotecopystep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runsettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unattendedrun.cpp)
