# Writes OUTPUT, a header that holds the text of the script INPUT as the
# string constant NAME, for the engine to run inside pages. The scripts stay
# .js files of their own, so that tools for JavaScript read them.
# usage: cmake -DNAME=kRead -DINPUT=read.js -DOUTPUT=read.h -P EmbedScript.cmake
file(READ "${INPUT}" text)
string(FIND "${text}" ")JS\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's closing sequence )JS\"")
endif()
file(WRITE "${OUTPUT}.new" "// Made by the build from ${INPUT}: edit that file instead.\n#pragma once\n#include <string_view>\n\ninline constexpr std::string_view ${NAME} = R\"JS(${text})JS\";\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
