# The "mobile" full-text tokenizer: arbitrary text in every mode.
if(TARGET quorvel_sqlite)
  quorvel_add_fuzz(mobile_tokenizer_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/localstore/MobileTokenizerFuzz.cpp
    LIBS quorvel_sqlite)
endif()
