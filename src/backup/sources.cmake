target_sources(morvane_core PRIVATE
  # database access: the ODBC layer, the drivers, the connection string, the client
  ${CMAKE_CURRENT_LIST_DIR}/odbc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/odbcdrivers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connectionstring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbclient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dberrors.cpp
  # the run and its compression
  ${CMAKE_CURRENT_LIST_DIR}/compressor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backuprun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backupjob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runsettings.cpp
  # a run and the scheduler in a process without a window
  ${CMAKE_CURRENT_LIST_DIR}/unattendedrun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/schedulerlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/schedulerservice.cpp
  # what each dated folder holds, and the clean-up of old ones
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retention.cpp
  # the scheduler's rules, the gap in the backups and the restore hand-off
  ${CMAKE_CURRENT_LIST_DIR}/scheduler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backupgap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/restore.cpp)
# A second inflater for the archive's read-back, several times zlib's speed,
# where the system has it (Intel's storage acceleration library, igzip).
find_path(MORVANE_ISAL_INCLUDE isa-l/igzip_lib.h)
find_library(MORVANE_ISAL_LIBRARY isal)
if(MORVANE_ISAL_INCLUDE AND MORVANE_ISAL_LIBRARY)
  target_link_libraries(morvane_core PUBLIC ${MORVANE_ISAL_LIBRARY})
  target_compile_definitions(morvane_core PRIVATE MORVANE_HAVE_ISAL)
endif()
