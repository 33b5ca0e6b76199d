# run tests
morvane_add_test(NAME tst_compressor SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_compressor.cpp LIBS ZLIB::ZLIB)
morvane_add_test(NAME tst_backuprun SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_backuprun.cpp LIBS ZLIB::ZLIB)
