# Helpers shared by every engine library: engine code is built without
# exceptions and RTTI and sees the public header directory.

set(KX_ENGINE_INCLUDE ${PROJECT_SOURCE_DIR}/engine/include ${PROJECT_SOURCE_DIR}/engine)
set(KX_ENGINE_LIBRARIES "" CACHE INTERNAL "")

# kx_engine_library(<name> [DEPENDS libs...]) builds every .cpp of the
# calling folder into one static library. DEPENDS names every library whose
# code it uses; the link check of the tests fails when one is missing.
function(kx_engine_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${KX_ENGINE_INCLUDE})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  # The same objects make up the application library libkxtts
  # (engine/CMakeLists.txt): position-independent, and every symbol hidden
  # but the kx_tts functions that the public header declares.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden
                                           CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # Fuzz builds instrument the engine itself, so the fuzzers see its branches.
  if(KX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
  # What the library names, for the link check of the tests
  # (tests/check_engine_links.sh).
  set_target_properties(${name} PROPERTIES KX_ENGINE_DEPENDS "${ARG_DEPENDS}")
  set(KX_ENGINE_LIBRARIES ${KX_ENGINE_LIBRARIES} ${name} CACHE INTERNAL "")
endfunction()

# kx_stage_folders_only(<folder> [message]) fails the configuration when
# <folder> holds sources of its own: a subsystem cut into stages keeps its
# code in the stage folders, and a source left above them (say, from a
# branch older than the cut) would otherwise be built by nobody.
function(kx_stage_folders_only folder)
  file(GLOB stray CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  if(stray)
    string(REPLACE ";" "\n  " stray "${stray}")
    message(FATAL_ERROR "${folder} is cut into stage folders; move these into the stage they belong to:\n  ${stray}")
  endif()
endfunction()
