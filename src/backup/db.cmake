# Database access: the ODBC layer and the client built on it.
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dbclient.h
  ${CMAKE_CURRENT_LIST_DIR}/dbclient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/odbc.h
  ${CMAKE_CURRENT_LIST_DIR}/odbc.cpp)
