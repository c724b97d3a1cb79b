# Man pages generated from a program's own --help and --version by help2man,
# with a hand-written include file (a NAME-free description and more), and
# installed gzipped to share/man/man1. Without help2man no pages are made and
# the build says so.
find_program(DQX_HELP2MAN help2man)
find_program(DQX_GZIP gzip)

# dqx_add_man_page(<target> <page name> <one-line summary> <include file> <component>)
# Commands listed under "Subcommands:" in the target's --help get their own
# --help in a COMMANDS section of the page.
function(dqx_add_man_page target name summary include component)
    if(NOT DQX_HELP2MAN OR NOT DQX_GZIP)
        message(STATUS "help2man or gzip not found: no man page for ${name} (Debian: help2man)")
        return()
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${name}.1)
    add_custom_command(
        OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND}
                -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${name} -DSUMMARY=${summary}
                -DINCLUDE=${include} -DPAGE=${page} -DHELP2MAN=${DQX_HELP2MAN} -DGZIP=${DQX_GZIP}
                -P ${PROJECT_SOURCE_DIR}/cmake/RunHelp2man.cmake
        DEPENDS ${target} ${include} ${PROJECT_SOURCE_DIR}/cmake/RunHelp2man.cmake
        COMMENT "Writing the man page ${name}(1)"
        VERBATIM)
    add_custom_target(${name}-man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
