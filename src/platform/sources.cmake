# Everything that differs between Windows and the other platforms lives here,
# one file per concern, each with its platform test spelled Q_OS_WIN. The
# Windows branches are built by nobody's CI: this folder is the list of what
# to check on a Windows machine.
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/autostart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/certificates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/durable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handoffargument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/localhost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machinelock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/neutrallocale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ownfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/priority.cpp
  ${CMAKE_CURRENT_LIST_DIR}/privatefile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secretinput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serveraccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sharedappend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stopsignals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sysinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unattended.cpp
  ${CMAKE_CURRENT_LIST_DIR}/untrustedfile.cpp)
# POSIX ACLs give the database server's account its rights on the backup folders.
if(NOT WIN32)
  find_library(MORVANE_ACL_LIBRARY acl REQUIRED)
  find_path(MORVANE_ACL_INCLUDE sys/acl.h REQUIRED)
  target_link_libraries(morvane_core PUBLIC ${MORVANE_ACL_LIBRARY})
endif()
# What needs the windowing system: the keyboard lights and the session's end.
target_sources(morvane_widgets PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lockkeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/termination.cpp)
find_package(X11)
if(X11_FOUND AND X11_Xkb_FOUND AND NOT WIN32)
  target_link_libraries(morvane_widgets PRIVATE X11::X11)
  target_compile_definitions(morvane_widgets PRIVATE MORVANE_HAVE_X11)
endif()
