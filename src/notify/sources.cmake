# Telling someone when nobody is at the desk: the notice, mail over SMTP, a
# web hook (both through libcurl, on workers) and the metrics file for the
# monitoring a business already runs. QtCore and libcurl only.
find_package(CURL REQUIRED)
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/notice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webhook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metrics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notifier.cpp)
target_link_libraries(morvane_core PUBLIC CURL::libcurl)
