# cmake -DLIB_DIR=<folder> -DOUTPUT=<header> -P library_version.cmake
#
# Writes the header that names the pages' static-file prefix, "version" and
# three characters derived from the content of every file below LIB_DIR
# (the installation's lib/): the pages link the library files as
# "/<prefix>/plandoru.js", and browsers keep those files for two weeks, so a
# build whose library files differ in any byte, name or file links them
# under another address, and a browser fetches the new files at once. The
# same files give the same prefix, so an unchanged library stays cached.
# The three characters come from 62 letters and digits (238,328 values).
if(NOT LIB_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DLIB_DIR=<folder> -DOUTPUT=<header> -P library_version.cmake")
endif()

# Every file by its path below LIB_DIR and the hash of its content, in a
# fixed order.
file(GLOB_RECURSE files RELATIVE "${LIB_DIR}" "${LIB_DIR}/*")
list(SORT files)
set(listing "")
foreach(file IN LISTS files)
  file(SHA256 "${LIB_DIR}/${file}" hash)
  string(APPEND listing "${file}\n${hash}\n")
endforeach()
string(SHA256 digest "${listing}")

string(SUBSTRING "${digest}" 0 12 head)
math(EXPR number "0x${head}")
set(digits "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
set(characters "")
foreach(place RANGE 2)
  math(EXPR digit "${number} % 62")
  math(EXPR number "${number} / 62")
  string(SUBSTRING "${digits}" ${digit} 1 character)
  string(APPEND characters "${character}")
endforeach()

file(WRITE "${OUTPUT}" "#pragma once
// Made by the build from the content of the library files (lib/): the
// prefix under which the pages link them. Not to be edited.
#define PLANDORU_VERSION_PREFIX \"version${characters}\"
")
