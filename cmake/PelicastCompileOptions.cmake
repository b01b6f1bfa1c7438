# Compile flags shared by every target of the project: pelicast_apply_options(<target>).
function(pelicast_apply_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(PELICAST_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  get_target_property(_type ${target} TYPE)
  if(PELICAST_SANITIZE AND _type STREQUAL "EXECUTABLE")
    target_link_libraries(${target} PRIVATE pelicast_leak_check_after_threads)
  endif()
endfunction()

# UndefinedBehaviorSanitizer without its vptr check: that check (a member call or downcast on
# an object of another dynamic type) was a fifth of the test build's compile time, most of it
# in Qt's templates, and AddressSanitizer still catches the use of a destroyed object.
if(PELICAST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
  add_library(pelicast_leak_check_after_threads OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/LeakCheckAfterThreads.cpp)
endif()

# Linking ~100 test programs with sanitizers and debug info is most of a test build's time
# with the default linker; lld does it several times faster.
if(PELICAST_USE_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  find_program(PELICAST_LLD NAMES ld.lld)
  if(PELICAST_LLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld PELICAST_LINKER_LLD_WORKS)
    if(PELICAST_LINKER_LLD_WORKS)
      add_link_options(-fuse-ld=lld)
    endif()
  endif()
endif()
