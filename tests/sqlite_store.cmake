# Included from tests/CMakeLists.txt; the test opens its own raw connections.
find_package(SQLite3 REQUIRED)
tb_test(sqlite_store_test sqlite_store_test.cpp)
target_link_libraries(sqlite_store_test PRIVATE tb_sqlite SQLite::SQLite3)
