# one backup through the engine against the TDS stand-in server
add_executable(bench_backuprun ${CMAKE_CURRENT_LIST_DIR}/backuprun/bench_backuprun.cpp)
target_link_libraries(bench_backuprun PRIVATE morvane_core)
target_include_directories(bench_backuprun PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_backuprun PRIVATE MORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
