# The local store's SQLite: the private build, plain and keyed, against
# Debian's libsqlite3 (loaded with dlopen) in the same run.
if(TARGET quorvel_sqlite)
  quorvel_add_bench(localstore_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/localstore/LocalStoreBench.cpp
    LIBS quorvel_sqlite ${CMAKE_DL_LIBS})
endif()
