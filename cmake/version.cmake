# The release version and the commit it is built from, stamped into the executable's version resource.
# The version is the one of project(); the commit is read from git when CMake configures, and CMake
# configures again whenever HEAD moves (a commit, a checkout, a reset), so a build never carries the
# hash of an earlier commit.
set(QC_VERSION ${PROJECT_VERSION})
set(QC_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)

set(QC_COMMIT unknown)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse HEAD
                  OUTPUT_VARIABLE full_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0 AND full_commit MATCHES "^[0-9a-f]+$")
    # The first 7 digits, whatever git would need to make the name unique in this clone's objects:
    # every clone of the commit names it the same.
    string(SUBSTRING ${full_commit} 0 7 QC_COMMIT)
    # The files that change when HEAD moves: HEAD itself, its reflog, the branch's loose ref and the
    # packed refs. Only those that exist; a missing one cannot change without the reflog changing too.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute
                            --git-path HEAD --git-path logs/HEAD --git-path packed-refs
                    OUTPUT_VARIABLE head_files OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} symbolic-ref -q HEAD
                    OUTPUT_VARIABLE branch_ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(branch_ref)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute
                              --git-path ${branch_ref}
                      OUTPUT_VARIABLE branch_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      string(APPEND head_files "\n${branch_file}")
    endif()
    string(REPLACE "\n" ";" head_files "${head_files}")
    foreach(file ${head_files})
      if(EXISTS ${file})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
      endif()
    endforeach()
  endif()
endif()
set(QC_PRODUCT_VERSION "${QC_VERSION}+${QC_COMMIT}")
message(STATUS "Quillmoor Control ${QC_PRODUCT_VERSION}")

# Written only when the text changes, so that an unchanged commit rebuilds nothing.
configure_file(${CMAKE_SOURCE_DIR}/res/version.h.in ${CMAKE_BINARY_DIR}/generated/version.h @ONLY)
# For tools/package.sh, which names the package after the build it packs.
configure_file(${CMAKE_SOURCE_DIR}/res/release.txt.in ${CMAKE_BINARY_DIR}/release.txt @ONLY)
