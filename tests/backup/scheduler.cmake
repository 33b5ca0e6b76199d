morvane_add_test(NAME tst_scheduler SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_scheduler.cpp WIDGETS)
