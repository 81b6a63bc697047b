# Writes build_info.h with the source revision, whether the tree had uncommitted changes,
# and the build date. Rewrites the header only when its content changes.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse HEAD
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rev_status)
if(NOT rev_status EQUAL 0)
  set(revision "")
endif()
execute_process(COMMAND git -C ${SOURCE_DIR} status --porcelain --untracked-files=no
  OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE dirty_status)
if(dirty_status EQUAL 0 AND NOT changes STREQUAL "")
  set(dirty true)
else()
  set(dirty false)
endif()
string(TIMESTAMP build_date "%Y-%m-%d" UTC)
set(content "#pragma once\n#define PELLMORA_REVISION \"${revision}\"\n#define PELLMORA_DIRTY ${dirty}\n#define PELLMORA_BUILD_DATE \"${build_date}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUT} "${content}")
endif()
