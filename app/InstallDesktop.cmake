# Writes the launcher entry for an installed program.
# -DTEMPLATE=res/tidewell.desktop.in -DPROGRAM_DIR=<install folder> -DOUTPUT=<file>
# Exec= holds the executable's path quoted by the Desktop Entry rules: inside
# double quotes \ " ` $ take a backslash, then the value's own escaping doubles
# every backslash, and % is written %%.
set(exec "${PROGRAM_DIR}/tidewell")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(TIDEWELL_EXEC "\"${exec}\"")
set(TIDEWELL_ICON "${PROGRAM_DIR}/tidewell.png")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
message(STATUS "Installing: ${OUTPUT}")
