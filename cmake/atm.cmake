# Helpers shared by every directory.
#
# The kernel host, the module and their unit tests are 32-bit x86 code so that
# the module's records keep 4-byte pointers; everything else is native 64-bit.
# A 32-bit target is marked with atm_kernel_target(); 32-bit libraries carry a
# "32" suffix where a 64-bit twin of the same sources exists.

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

function(atm_kernel_target tgt)
  target_compile_options(${tgt} PRIVATE -m32)
  target_link_options(${tgt} PRIVATE -m32)
  target_compile_definitions(${tgt} PUBLIC ATM_KERNEL=1)
endfunction()

# GoogleTest built from Debian's sources for 32-bit test programs.
set(ATM_GTEST_SRC /usr/src/googletest/googletest)
if(NOT TARGET gtest32 AND EXISTS ${ATM_GTEST_SRC}/src/gtest-all.cc)
  add_library(gtest32 STATIC ${ATM_GTEST_SRC}/src/gtest-all.cc ${ATM_GTEST_SRC}/src/gtest_main.cc)
  target_include_directories(gtest32 SYSTEM PUBLIC ${ATM_GTEST_SRC}/include PRIVATE ${ATM_GTEST_SRC})
  target_compile_options(gtest32 PRIVATE -w)
  target_link_libraries(gtest32 PUBLIC Threads::Threads)
  atm_kernel_target(gtest32)
  target_compile_options(gtest32 PUBLIC -m32)
  target_link_options(gtest32 PUBLIC -m32)
endif()

# atm_test(name SOURCES ... LIBS ... [KERNEL] [LABELS ...])
# KERNEL: a 32-bit test program, linked with gtest32.
function(atm_test name)
  cmake_parse_arguments(T "KERNEL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_KERNEL)
    atm_kernel_target(${name})
    target_link_libraries(${name} PRIVATE ${T_LIBS} gtest32)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "ATM_BIN=${CMAKE_BINARY_DIR}/bin" TIMEOUT 300)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
