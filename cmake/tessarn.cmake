# Helpers shared by every folder's CMakeLists.

# tessarn_biblioteca(nombre fuentes...): the static library of one subsystem folder.
function(tessarn_biblioteca nombre)
  set(fuentes ${ARGN})
  if(NOT fuentes)  # a folder whose code has not come yet
    set(vacio ${CMAKE_CURRENT_BINARY_DIR}/${nombre}_vacio.cpp)
    file(WRITE ${vacio} "")
    set(fuentes ${vacio})
  endif()
  add_library(${nombre} STATIC ${fuentes})
  target_include_directories(${nombre} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# All subsystem libraries together; the libraries call each other (the core calls
# devices, devices call the bus), so they link as one group.
add_library(tessarn_todo INTERFACE)
target_link_libraries(tessarn_todo INTERFACE
  "$<LINK_GROUP:RESCAN,tessarn_nucleo,tessarn_plataforma,tessarn_dispositivos,tessarn_gpu,tessarn_mods,tessarn_campo,tessarn_hd,tessarn_red,tessarn_herramientas>"
  SDL3::SDL3 Threads::Threads)

# The glibc settings every test process runs with (scripts/probar gives them to the
# tests that are not GoogleTest executables too).
set(TESSARN_PRUEBAS_TUNABLES "glibc.malloc.hugetlb=1")

# tessarn_prueba(nombre fuentes... [LIBS libs...]): a GoogleTest executable. Each test
# process makes its own user folder and an empty configuration file, and runs
# headless (see pruebas/comun/principal.cpp), so nothing on the machine leaks in.
function(tessarn_prueba nombre)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  add_executable(${nombre} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${nombre} PRIVATE tessarn_principal_pruebas GTest::gtest ${P_LIBS} tessarn_todo)
  target_include_directories(${nombre} PRIVATE ${PROJECT_SOURCE_DIR})
  # Each engine start fills tens of megabytes (textures, the decoded-instruction
  # records, save states) page by page; glibc's transparent huge pages for the heap
  # take most of those page faults off every test's processor time.
  set(propiedades ENVIRONMENT_MODIFICATION "GLIBC_TUNABLES=set:${TESSARN_PRUEBAS_TUNABLES}")
  # Tests that pace two engines against a server run alone: a loaded machine makes
  # their waits expire for reasons that are not the code's.
  if(nombre IN_LIST TESSARN_PRUEBAS_EN_SERIE)
    list(APPEND propiedades RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${nombre} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${propiedades})
endfunction()

# tessarn_pruebas_carpeta(): one GoogleTest executable for every .cpp file of the
# calling test folder, named prueba_<carpeta>_<archivo>.
function(tessarn_pruebas_carpeta)
  get_filename_component(carpeta ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB fuentes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(f ${fuentes})
    get_filename_component(base ${f} NAME_WE)
    tessarn_prueba(prueba_${carpeta}_${base} ${f})
  endforeach()
endfunction()
