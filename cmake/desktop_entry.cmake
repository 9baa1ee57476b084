# Writes the desktop entry ENTRY_OUTPUT from ENTRY_TEMPLATE for the program ENTRY_EXEC: a full
# path, or a bare name that the desktop looks up in PATH. The path is quoted and escaped as the
# desktop entry format asks of an Exec argument, so spaces and shell characters in a prefix
# reach the program's path unchanged.
set(exec_arg "${ENTRY_EXEC}")
# Inside a quoted Exec argument: backslash, double quote, backquote and dollar are escaped.
string(REPLACE "\\" "\\\\" exec_arg "${exec_arg}")
foreach(c "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" exec_arg "${exec_arg}")
endforeach()
string(REPLACE "%" "%%" exec_arg "${exec_arg}")
# Every key's value is a string, in which a backslash is written twice.
string(REPLACE "\\" "\\\\" exec_arg "${exec_arg}")
string(REPLACE "\\" "\\\\" try_exec "${ENTRY_EXEC}")
set(VERSEFOLD_EXEC "\"${exec_arg}\"")
set(VERSEFOLD_TRY_EXEC "${try_exec}")
configure_file("${ENTRY_TEMPLATE}" "${ENTRY_OUTPUT}" @ONLY)
