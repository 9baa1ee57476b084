# Writes the desktop entry ENTRY_OUTPUT from ENTRY_TEMPLATE. ENTRY_EXEC is the command line that
# starts the program and ENTRY_OPEN_OUTPUT the one of the action that opens the output folder,
# each a CMake list of arguments; ENTRY_TRY_EXEC is the program's full path, or empty for an
# entry without TryExec. Every argument is quoted and escaped as the desktop entry format asks
# of an Exec argument, so spaces and shell characters in a prefix reach the program unchanged.
function(desktop_exec_line out)
  set(line "")
  foreach(arg IN LISTS ARGN)
    # Inside a quoted Exec argument: backslash, double quote, backquote and dollar are escaped.
    string(REPLACE "\\" "\\\\" arg "${arg}")
    foreach(c "\"" "`" "$")
      string(REPLACE "${c}" "\\${c}" arg "${arg}")
    endforeach()
    string(REPLACE "%" "%%" arg "${arg}")
    # Every key's value is a string, in which a backslash is written twice.
    string(REPLACE "\\" "\\\\" arg "${arg}")
    if(line STREQUAL "")
      set(line "\"${arg}\"")
    else()
      string(APPEND line " \"${arg}\"")
    endif()
  endforeach()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

desktop_exec_line(exec_line ${ENTRY_EXEC})
desktop_exec_line(open_line ${ENTRY_OPEN_OUTPUT})
file(READ "${ENTRY_TEMPLATE}" entry)
string(REPLACE "@VERSEFOLD_EXEC@" "${exec_line}" entry "${entry}")
string(REPLACE "@VERSEFOLD_OPEN_OUTPUT_EXEC@" "${open_line}" entry "${entry}")
if(ENTRY_TRY_EXEC STREQUAL "")
  string(REGEX REPLACE "TryExec=@VERSEFOLD_TRY_EXEC@\n" "" entry "${entry}")
else()
  string(REPLACE "\\" "\\\\" try_exec "${ENTRY_TRY_EXEC}")
  string(REPLACE "@VERSEFOLD_TRY_EXEC@" "${try_exec}" entry "${entry}")
endif()
file(WRITE "${ENTRY_OUTPUT}" "${entry}")
