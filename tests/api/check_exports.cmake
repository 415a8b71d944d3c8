# Fails when the shared library exports a symbol of an internal namespace, or
# misses one of the entry points callers link against.
execute_process(COMMAND ${NM} -D -C --defined-only ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
foreach(internal "zel::os::" "zel::text::" "zel::ini::" "zel::filetime::" "zel::rng::" "zel::zip::" "zel::dbaccess::PageCodec" "zel::py::detail")
  string(FIND "${syms}" "${internal}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "internal symbol exported: ${internal}")
  endif()
endforeach()
foreach(entry "sqlite3_key" "sqlite3_rekey" "CreateZip" "UnzipItem" "FormatZipMessageU"
        "zel::ZELCommonTool::AnsiToUTF8" "zel::mt::ZELMTJobQueue::addJob" "zel::py::PYSupport::GetFullPy"
        "zel::dbaccess::SQLiteUtilDB::openDB" "zel::Crwini::ReadString")
  string(FIND "${syms}" "${entry}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "entry point not exported: ${entry}")
  endif()
endforeach()
