# qt_add_resources with a target keeps the resources linked in from a static library.
qt_add_resources(morvane_widgets morvane_resources
  PREFIX /morvane
  BASE ${CMAKE_CURRENT_LIST_DIR}
  FILES
    ${CMAKE_CURRENT_LIST_DIR}/icons/morvane.png
    ${CMAKE_CURRENT_LIST_DIR}/icons/morvane-16.png
    ${CMAKE_CURRENT_LIST_DIR}/icons/morvane-22.png
    ${CMAKE_CURRENT_LIST_DIR}/icons/morvane-32.png
    ${CMAKE_CURRENT_LIST_DIR}/icons/mesgul.png
    ${CMAKE_CURRENT_LIST_DIR}/icons/uyari.png
    ${CMAKE_CURRENT_LIST_DIR}/icons/mesgul.gif)
