# The tracking SDK's record path, KqCore::Commit to a stored kq_log row,
# against autocommitted inserts of the same rows through Debian's libsqlite3
# (loaded with dlopen) in the same run.
if(TARGET KqForPC)
  quorvel_add_bench(tracking_store_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking_store/TrackingStoreBench.cpp
    LIBS KqForPCCore ${CMAKE_DL_LIBS})
endif()
