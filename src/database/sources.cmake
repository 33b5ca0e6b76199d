# The database client: the ODBC layer, the drivers, the connection string,
# the client's operations and the Turkish reading of the server's errors.
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/odbc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/odbcdrivers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connectionstring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbclient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dberrors.cpp)
