# restore tests
add_executable(fake_restore fake_restore.cpp)
morvane_add_test(NAME tst_restore SOURCES tst_restore.cpp WIDGETS)
target_compile_definitions(tst_restore PRIVATE FAKE_RESTORE_PATH="$<TARGET_FILE:fake_restore>")
add_dependencies(tst_restore fake_restore)
