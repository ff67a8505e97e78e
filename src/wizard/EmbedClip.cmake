# cmake -DINPUT=<file> -DOUTPUT=<source> -P EmbedClip.cmake: writes the file's bytes as the array music_ilbc.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR length "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from the speaker-test chime; do not edit.\n#include \"wizard/Clip.h\"\n\n"
    "const unsigned char music_ilbc[] = {\n    ${bytes}\n};\nconst unsigned int music_ilbc_len = ${length};\n")
