# Everything that differs between Windows and the other platforms lives here,
# one file per concern, each with its platform test spelled Q_OS_WIN. The
# Windows branches are built by nobody's CI: this folder is the list of what
# to check on a Windows machine.
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/autostart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/durable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/priority.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sysinfo.cpp)
# What needs the windowing system: the keyboard lights and the session's end.
target_sources(morvane_widgets PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lockkeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/termination.cpp)
find_package(X11)
if(X11_FOUND AND X11_Xkb_FOUND AND NOT WIN32)
  target_link_libraries(morvane_widgets PRIVATE X11::X11)
  target_compile_definitions(morvane_widgets PRIVATE MORVANE_HAVE_X11)
endif()
