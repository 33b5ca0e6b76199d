# Database client tests; they start the TDS stand-in server (python3).
morvane_add_test(NAME tst_dbclient SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dbclient.cpp TIMEOUT 300)
# The stand-in server itself, checked with FreeTDS's tsql.
morvane_add_test(NAME tst_standin SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_standin.cpp TIMEOUT 120)
