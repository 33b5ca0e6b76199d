# The command line and the scheduler service: no window and no display. It
# joins the window library only for the credential store's QtKeychain side.
target_sources(morvane_cli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/commandline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archivecheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/newkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storesecret.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output.cpp)
