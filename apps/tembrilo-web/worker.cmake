# Writes the service worker (sw.js) into the site from sw.js.in, with the app
# shell's files and two versions: a hash of the shell's files, and a hash of
# the sound files in music/. The file is written only when it changes, so the
# browser installs a new worker exactly when a build changed what it keeps.
#
# usage: cmake -DSITE=DIR -DTEMPLATE=sw.js.in -P worker.cmake
set(shell index.html tembrilo.js tembrilo.wasm tembrilo.data manifest.webmanifest
    icons/icon-192.png icons/icon-512.png)

function(files_hash out)
    set(all "")
    foreach(f IN LISTS ARGN)
        file(SHA256 ${SITE}/${f} h)
        string(APPEND all "${f} ${h}\n")
    endforeach()
    string(SHA256 h "${all}")
    string(SUBSTRING ${h} 0 16 h)
    set(${out} ${h} PARENT_SCOPE)
endfunction()

foreach(f IN LISTS shell)
    if(NOT EXISTS ${SITE}/${f})
        message(FATAL_ERROR "worker: ${SITE}/${f} is missing: the shell is built before its worker")
    endif()
endforeach()
files_hash(SHELL_VERSION ${shell})
file(GLOB sounds RELATIVE ${SITE} ${SITE}/music/*.mp3)
list(SORT sounds)
files_hash(SOUND_VERSION ${sounds})
list(TRANSFORM shell PREPEND "'")
list(TRANSFORM shell APPEND "'")
list(JOIN shell ", " SHELL_FILES)
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
