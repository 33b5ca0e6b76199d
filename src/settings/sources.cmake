# Settings, the password's life and the extra-file list live in the core; the
# credential store's QtKeychain side joins the window library, which links
# QtKeychain, so the core stays on QtCore alone.
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/listfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/passwordkeeper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secretkeeper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settingsstore.cpp
  # a QObject interface without a .cpp of its own: moc needs to see it
  ${CMAKE_CURRENT_LIST_DIR}/credentialstore.h)
target_sources(morvane_widgets PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/keychainstore.cpp)
