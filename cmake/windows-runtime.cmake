# What Windows programs of the cross build need beside them.

# Programs that run on their own, away from the run folder's DLLs (the tunnel
# launcher in sshclient/, the Qt-free test programs): the compiler's runtime
# linked in.
function(qtt_static_runtime target)
    if(MINGW)
        target_link_options(${target} PRIVATE -static)
    endif()
endfunction()

# Stages beside the Windows program `target` (in the run folder) exactly what
# it loads and Windows does not provide: the Qt DLLs, the compiler's runtime
# DLLs that they and the program share, the platform plugin, the .ico reader
# for the window icon and the style plugin that gives the widgets Windows'
# own look. packaging/ installs the DLLs of the run folder as they are.
function(qtt_windows_run_folder target)
    set(dlls Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network)
    set(plugins platforms Qt6::QWindowsIntegrationPlugin
                imageformats Qt6::QICOPlugin
                styles Qt6::QWindowsVistaStylePlugin)
    set(files)
    foreach(dll IN LISTS dlls)
        list(APPEND files $<TARGET_FILE:${dll}>)
    endforeach()
    set(runtimes)
    if(MINGW)  # MSVC's runtime comes with Windows or its redistributable
        set(runtimes libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
    endif()
    foreach(runtime IN LISTS runtimes)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} knows no ${runtime}")
        endif()
        list(APPEND files ${path})
    endforeach()
    set(stage COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files} $<TARGET_FILE_DIR:${target}>)
    while(plugins)
        list(POP_FRONT plugins folder plugin)
        list(APPEND stage
             COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/${folder}
             COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${plugin}>
                     $<TARGET_FILE_DIR:${target}>/${folder})
    endwhile()
    add_custom_command(TARGET ${target} POST_BUILD ${stage} VERBATIM)
endfunction()
