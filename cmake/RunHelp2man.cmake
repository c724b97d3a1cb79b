# Build-time step of dqx_add_man_page: runs help2man on PROGRAM with INCLUDE,
# adds each subcommand's --help as a COMMANDS section, and writes PAGE.gz.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed (${result})")
endif()

# The subcommands, as CLI11 lists them: indented names under "Subcommands:".
set(commands "")
string(REGEX MATCH "(Subcommands|SUBCOMMANDS):\n(.*)" listing "${help}")
if(listing)
    string(REPLACE "\n" ";" lines "${CMAKE_MATCH_2}")
    foreach(line IN LISTS lines)
        if(line MATCHES "^  ([a-z][a-z0-9-]*)( |$)")
            list(APPEND commands ${CMAKE_MATCH_1})
        endif()
    endforeach()
endif()

file(READ ${INCLUDE} include_text)
if(commands)
    string(APPEND include_text "\n[COMMANDS]\n")
    foreach(command IN LISTS commands)
        execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE text
                        RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${PROGRAM} ${command} --help failed (${result})")
        endif()
        # Shown as written: backslashes escaped, no line read as a request.
        string(REPLACE "\\" "\\e" text "${text}")
        string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
        string(APPEND include_text ".SS \"${NAME} ${command}\"\n.nf\n${text}.fi\n")
    endforeach()
endif()
file(WRITE ${PAGE}.h2m "${include_text}")

execute_process(
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --name=${SUMMARY}
            --include=${PAGE}.h2m --output=${PAGE} ${PROGRAM}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${PROGRAM} (${result})")
endif()
execute_process(COMMAND ${GZIP} -9nf ${PAGE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${PAGE} (${result})")
endif()
