# The restore program: reading the hand-off, the archives under the backup
# root, the archive's check and decompression, the restore itself and the
# command line live in the core, so a script restores without a display; the
# window joins the window library. The program's main() is its own target's
# (src/CMakeLists.txt).
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/handoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archivekey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inflate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/restorejob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commandline.cpp)
target_sources(morvane_widgets PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/restorewindow.cpp)
