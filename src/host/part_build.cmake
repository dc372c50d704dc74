# Writes part_build.h: the build the program and its loadable parts must share, as the project's
# version, the compiler and its flags and a hash of every header the parts may call through.
# The file is rewritten only when that changes, so an unchanged build recompiles nothing.
# usage: cmake -DSOURCE_DIR=src -DIDENTITY=... -DOUTPUT=part_build.h -P part_build.cmake
file(GLOB_RECURSE headers ${SOURCE_DIR}/*.h)
list(SORT headers)
set(all "")
foreach(header ${headers})
  file(READ ${header} text)
  string(APPEND all "${text}")
endforeach()
string(SHA256 hash "${IDENTITY}\n${all}")
string(SUBSTRING ${hash} 0 16 hash)
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "// Generated: the build the program and its parts share.
#pragma once
#define MEGHIVO_PART_BUILD \"${VERSION} ${hash}\"
")
