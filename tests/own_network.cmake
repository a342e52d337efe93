# add_test_in_own_network(NAME <name> COMMAND <command> [<argument>...])
# Like add_test, but the command runs in a network namespace of its own
# (own_network.sh beside this file), so a test may listen on or connect to
# fixed loopback ports such as 127.0.0.1:8081 without meeting anything else
# on this machine. Where no namespace can be made the test is skipped (77).
include_guard(GLOBAL)

function(add_test_in_own_network)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "COMMAND")
    if(WIN32 AND NOT CMAKE_CROSSCOMPILING)
        # No namespaces on Windows itself: such tests only never run together.
        add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
        set_tests_properties(${arg_NAME} PROPERTIES SKIP_RETURN_CODE 77 RESOURCE_LOCK local_port_8081)
        return()
    endif()
    list(POP_FRONT arg_COMMAND program)
    if(TARGET ${program})
        # A cross build's program runs through its emulator (wine), in the namespace.
        set(program ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}>)
    endif()
    add_test(NAME ${arg_NAME}
             COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/own_network.sh ${program} ${arg_COMMAND})
    set_tests_properties(${arg_NAME} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
