# Writes the build's identity, which the program carries and each module names in its note, read
# from the module's file before any of it is mapped: a digest of every source and build file of
# src/ and of how they are compiled. A build from other sources, or of other options, has another identity; the same
# sources built the same way have the same one, so that a package build stays reproducible.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DSALT=... -P BuildIdentity.cmake
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/* ${SOURCE_DIR}/CMakeLists.txt)
list(SORT sources)
set(digested "${SALT}\n")
foreach(source IN LISTS sources)
  file(SHA256 ${SOURCE_DIR}/${source} digest)
  string(APPEND digested "${source} ${digest}\n")
endforeach()
string(SHA256 identity "${digested}")
string(SUBSTRING ${identity} 0 32 identity)
file(WRITE ${OUTPUT}.new "#pragma once\n#define QUOTES_BUILD_IDENTITY \"${identity}\"\n")
# Rewritten only when it changes, so that a build with nothing changed recompiles nothing.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
