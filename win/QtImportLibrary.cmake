# Script mode: writes an import library for a Qt DLL that exports exactly the Qt symbols the given
# objects or archives refer to, so that a program compiled against Qt's headers links without
# Windows Qt libraries. Every other symbol still has to come from the real libraries.
#
# cmake -DNM=... -DCXXFILT=... -DDLLTOOL=... -DINPUTS=a.a;b.obj -DDLL=Qt6Core.dll -DDEF=out.def
#       -DLIB=out.a -P ...
cmake_policy(SET CMP0057 NEW)
foreach(var NM CXXFILT DLLTOOL INPUTS DLL DEF LIB)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "QtImportLibrary.cmake: ${var} not set")
  endif()
endforeach()

execute_process(COMMAND ${NM} --undefined-only --format=posix ${INPUTS}
  OUTPUT_VARIABLE undefined RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${INPUTS}")
endif()
# One input's reference to another's function is no Qt import, even when a Qt type in its
# arguments makes it look like one (MidiEvent::take(QEvent*, ...)).
execute_process(COMMAND ${NM} --defined-only --format=posix ${INPUTS}
  OUTPUT_VARIABLE defined RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${INPUTS}")
endif()
string(REGEX MATCHALL "[^\n ]+ [A-Za-z]" defined_lines "${defined}")
set(own)
foreach(line IN LISTS defined_lines)
  string(REGEX REPLACE " [A-Za-z]$" "" symbol "${line}")
  list(APPEND own "${symbol}")
endforeach()

# Qt's symbols: a Q class in a mangled name (6QEvent, 7QString), or Qt's free functions and
# data (qt_assert, qt_version_tag_6_4).
string(REGEX MATCHALL "[^\n]+ U" lines "${undefined}")
set(symbols)
foreach(line IN LISTS lines)
  string(REGEX REPLACE " U$" "" symbol "${line}")
  string(REGEX REPLACE "^__imp_" "" symbol "${symbol}")
  if(symbol IN_LIST own)
    continue()
  endif()
  if(symbol MATCHES "[0-9]Q[A-Za-z]" OR symbol MATCHES "^_Z[0-9]+q[a-zA-Z_]"
     OR symbol MATCHES "^qt_")
    list(APPEND symbols "${symbol}")
  endif()
endforeach()
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)

# Functions get a thunk; everything else (vtables, type information, static data) is DATA and is
# reached through its __imp_ pointer or the linker's auto-import.
set(exports "LIBRARY ${DLL}\nEXPORTS\n")
foreach(symbol IN LISTS symbols)
  execute_process(COMMAND ${CXXFILT} ${symbol} OUTPUT_VARIABLE readable
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(readable MATCHES "\\(" AND NOT symbol MATCHES "^_ZT[VIS]")
    string(APPEND exports "    ${symbol}\n")
  else()
    string(APPEND exports "    ${symbol} DATA\n")
  endif()
endforeach()
file(WRITE ${DEF} "${exports}")

execute_process(COMMAND ${DLLTOOL} --input-def ${DEF} --output-lib ${LIB} --dllname ${DLL}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed on ${DEF}")
endif()
