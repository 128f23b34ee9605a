# The shell extension's overlay queries: a cached status against an uncached
# query through Debian's libsqlite3 (loaded with dlopen) and against a bare
# shared-memory mapping round, in one run.
if(TARGET shellext_core)
  quorvel_add_bench(shellext_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shellext/ShellExtBench.cpp
    LIBS shellext_core ${CMAKE_DL_LIBS})
endif()
