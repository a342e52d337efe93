# Toolchain of the windows-cross preset. With Qt for Windows in QTT_WINDOWS_QT
# (scripts/windows-qt.sh puts it in .cache/qt-windows), Qt's own toolchain file
# sets up the cross build against it and loads the mingw-w64 one; without it,
# mingw-w64 alone builds the pieces that need no Qt.
# QTT_WINDOWS_QT set empty (the windows-cross-without-qt preset): no Qt, even
# where it is at hand.
if(NOT DEFINED QTT_WINDOWS_QT)
    set(QTT_WINDOWS_QT "${CMAKE_CURRENT_LIST_DIR}/../.cache/qt-windows")
endif()
# The compiler checks read this file again; they take the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QTT_WINDOWS_QT)
if(EXISTS "${QTT_WINDOWS_QT}/lib/cmake/Qt6/qt.toolchain.cmake")
    get_filename_component(QTT_WINDOWS_QT "${QTT_WINDOWS_QT}" REALPATH)
    set(QT_CHAINLOAD_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
    include("${QTT_WINDOWS_QT}/lib/cmake/Qt6/qt.toolchain.cmake")
else()
    set(QTT_WINDOWS_QT "")
    include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")
endif()
