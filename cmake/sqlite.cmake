# SQLite 3.50.4 amalgamation, as shipped in the npm package better-sqlite3@12.4.1.
# scripts/fetch-sqlite.sh unpacks it into deps/sqlite3; the build refuses any
# file whose checksum differs from the pinned one.
set(SQLITE_DIR ${CMAKE_SOURCE_DIR}/deps/sqlite3)
set(SQLITE_C_SHA256 90b7189566ea710ee18361b25d893f5cda3fcf43033223a16384762f53e99a85)
set(SQLITE_H_SHA256 abd1514e0351f79393d1be882830afdb40a8099e8257f311f0bfdf8486f11bea)

foreach(pair "sqlite3.c;${SQLITE_C_SHA256}" "sqlite3.h;${SQLITE_H_SHA256}")
  list(GET pair 0 name)
  list(GET pair 1 want)
  if(NOT EXISTS ${SQLITE_DIR}/${name})
    message(FATAL_ERROR "${SQLITE_DIR}/${name} is missing: run scripts/fetch-sqlite.sh")
  endif()
  file(SHA256 ${SQLITE_DIR}/${name} got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${SQLITE_DIR}/${name} has SHA-256 ${got}, expected ${want}")
  endif()
endforeach()

add_library(sqlite3 STATIC ${SQLITE_DIR}/sqlite3.c)
target_include_directories(sqlite3 SYSTEM PUBLIC ${SQLITE_DIR})
target_compile_definitions(sqlite3 PRIVATE
  SQLITE_OMIT_LOAD_EXTENSION=1
  SQLITE_THREADSAFE=0
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_DQS=0)
target_compile_options(sqlite3 PRIVATE -O2 -w)
set_target_properties(sqlite3 PROPERTIES C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
