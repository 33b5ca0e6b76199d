# The restore program: reading the hand-off, the archives under the backup
# root, the archive's check and decompression and the restore itself live in
# the core, so the command line restores without a display; the window joins
# the window library.
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/handoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/archives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inflate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/restorejob.cpp)
