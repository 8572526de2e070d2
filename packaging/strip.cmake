# Run by CPack on the installed tree before it is packed (CPACK_PRE_BUILD_SCRIPTS):
# strips as Debian's own packages are stripped (dh_strip), beyond what
# CPACK_STRIP_FILES does: the compiler's .comment and .note sections of the
# programs and shared objects, and the static library's debug information.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file ${files})
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  if(file MATCHES "\\.a$")
    execute_process(COMMAND strip --strip-debug --remove-section=.comment --remove-section=.note
                            --enable-deterministic-archives "${file}" COMMAND_ERROR_IS_FATAL ANY)
  elseif(file MATCHES "\\.so(\\.[0-9.]+)?$" OR file MATCHES "/bin/[^/]+$")
    execute_process(COMMAND strip --remove-section=.comment --remove-section=.note --strip-unneeded "${file}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
