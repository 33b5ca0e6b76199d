# The schedule: its rules, the gap in the backups, the automation core that
# the window and the scheduler service share, the service and the lock that
# tells whether it runs.
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/scheduler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backupgap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/schedulerlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/schedulerservice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/automationcore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alerts.cpp)
