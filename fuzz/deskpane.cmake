# Parsers of received drawing messages in the drawing engine: its Base64,
# the operation records of every kind, the compressed text record, and the
# notification documents a page applies; the clipboard's private region
# block and the file lists of a drag.
if(TARGET deskpane_engine)
  quorvel_add_fuzz(deskpane_base64 SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskpane/Base64Fuzz.cpp LIBS deskpane_engine)
  quorvel_add_fuzz(deskpane_operation_record
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskpane/OperationRecordFuzz.cpp LIBS deskpane_engine)
  quorvel_add_fuzz(deskpane_message_text
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskpane/MessageTextFuzz.cpp LIBS deskpane_engine)
endif()
if(TARGET deskpane_framework)
  quorvel_add_fuzz(deskpane_notify_xml
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskpane/NotifyXmlFuzz.cpp LIBS deskpane_framework)
endif()
if(TARGET deskpane_operations)
  quorvel_add_fuzz(deskpane_operation_draw
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskpane/OperationDrawFuzz.cpp LIBS deskpane_operations)
endif()
if(TARGET deskpane_canvas)
  quorvel_add_fuzz(deskpane_command
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskpane/CanvasCommandFuzz.cpp LIBS deskpane_canvas)
  quorvel_add_fuzz(deskpane_paint_xml
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskpane/PaintXmlFuzz.cpp LIBS deskpane_canvas)
  # Image files opened, inserted and dropped on the canvas window.
  quorvel_add_fuzz(deskpane_image_load
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskpane/ImageLoadFuzz.cpp LIBS deskpane_canvas deskpane_clipboard)
endif()
if(TARGET deskpane_clipboard)
  quorvel_add_fuzz(deskpane_clip_block
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskpane/ClipBlockFuzz.cpp LIBS deskpane_clipboard)
  quorvel_add_fuzz(deskpane_drop_files
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/deskpane/DropFilesFuzz.cpp LIBS deskpane_clipboard)
endif()
