# One place for the settings every target of ours gets: language level,
# warnings, sanitizers in the test build, clang-tidy when asked for.
option(EXTRANGES_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(EXTRANGES_CLANG_TIDY "Run clang-tidy on every target while building" OFF)

if(EXTRANGES_CLANG_TIDY)
  find_program(CLANG_TIDY_EXE NAMES clang-tidy REQUIRED)
endif()

function(extranges_set_options target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                         -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast)
  # GCC 12 reports string concatenation as overlapping copies at -O2 (a known false alarm).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(EXTRANGES_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  # The hardening Debian builds its packages with: checked string and memory
  # functions (which need the optimiser), a stack protector, and relocations
  # resolved at start and then made read-only; position-independent code below.
  if(NOT EXTRANGES_FUZZ)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>
                           -fstack-protector-strong -fstack-clash-protection)
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endif()
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Coverage for libFuzzer in every library a fuzz target runs.
  if(EXTRANGES_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(EXTRANGES_CLANG_TIDY)
    set_target_properties(${target} PROPERTIES CXX_CLANG_TIDY "${CLANG_TIDY_EXE}")
  endif()
endfunction()

# A target's headers are reached as "NAME/header.h" through a folder of the
# build tree that holds only NAME, a link to DIR. A target thus sees the
# headers of the targets it links and no others, so an include that points
# up the layers does not build.
function(extranges_include_root target name dir)
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${dir}" "${root}/${name}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
endfunction()

# The C++ runtime first among the libraries a program needs: at every start
# the dynamic linker binds the runtime's thousands of relocations, each a
# lookup that then finds its symbol in the second object searched instead of
# the fifth. For the program, and for the start-up floor that loads the
# runtime as the program does. (In the sanitizers' builds their runtime must
# come first.)
function(extranges_cxx_runtime_first target)
  if(NOT EXTRANGES_SANITIZE AND NOT EXTRANGES_FUZZ)
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" -lstdc++ "LINKER:--pop-state")
  endif()
endfunction()
