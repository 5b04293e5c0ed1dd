# Run with cmake -P: writes a C++ header in which the text of a file (INPUT) is a string
# constant (NAME), so that a file that holds something other than C++ stays a file of its own
# and the program finds its text without looking for a file at run time.
# Usage: cmake -DINPUT=file -DOUTPUT=header -DNAME=identifier -P embed_text.cmake
file(READ "${INPUT}" text)
# At most 16 characters, as C++ allows.
set(delimiter "embedded_text")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds the raw string's end, )${delimiter}\"")
endif()
get_filename_component(name_of_input "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new" "// Made from ${name_of_input} as the program was built: do not edit.
#pragma once

inline constexpr char ${NAME}[] = R\"${delimiter}(${text})${delimiter}\";
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
