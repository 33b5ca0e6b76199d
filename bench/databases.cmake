# a run of many databases, and of a few large ones, against the TDS stand-in server
add_executable(bench_databases ${CMAKE_CURRENT_LIST_DIR}/databases/bench_databases.cpp)
target_link_libraries(bench_databases PRIVATE morvane_core)
target_include_directories(bench_databases PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_databases PRIVATE MORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
