# velmora_add_test(NAME SOURCES... [LIBS libs...] [WIDGETS] [OCR] [FIXTURES fixture...] [ENV vars...])
# One test program per unit, registered with CTest. Every name starts with "tst_". Labels say what
# a test needs: "unit" (nothing), "widgets" (the offscreen platform, no X server) and "mail" (the
# test mail servers of the "mailstack" fixture), so that `ctest -L unit` or `ctest -LE mail` picks.
# OCR adds the label "ocr": the test reads pictures with Tesseract (seconds, not milliseconds).
function(velmora_add_test name)
    cmake_parse_arguments(T "WIDGETS;OCR" "" "SOURCES;LIBS;FIXTURES;ENV" ${ARGN})
    if(NOT name MATCHES "^tst_")
        message(FATAL_ERROR "test names start with tst_: ${name}")
    endif()
    add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${name} PRIVATE VELMORA_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
    add_test(NAME ${name} COMMAND ${name})
    # Each program gets its own data and config homes, so nothing a test writes (file associations,
    # password keys) reaches the real home folder.
    set(home ${CMAKE_BINARY_DIR}/testhome/${name})
    set(env "VELMORA_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data" "LC_ALL=C.UTF-8" "XDG_DATA_HOME=${home}/data"
            "XDG_CONFIG_HOME=${home}/config" "XDG_CACHE_HOME=${home}/cache" ${T_ENV})
    set(labels)
    if(T_WIDGETS)
        list(APPEND env "QT_QPA_PLATFORM=offscreen" "XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/runtime")
        file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/runtime)
        file(CHMOD ${CMAKE_BINARY_DIR}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
        list(APPEND labels widgets)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
    if(T_FIXTURES)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
    endif()
    # Tests of the mail servers share their mailboxes: they learn the stack from its env file and
    # never run at the same time.
    if("mailstack" IN_LIST T_FIXTURES)
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "VELMORA_MAILSTACK_ENV=${CMAKE_BINARY_DIR}/mailstack.env")
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK mailstack)
        list(APPEND labels mail)
    endif()
    if("davstack" IN_LIST T_FIXTURES)
        set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "VELMORA_DAV_ENV=${CMAKE_BINARY_DIR}/davstack/env")
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK davstack)
        list(APPEND labels dav)
    endif()
    if(T_OCR)
        list(APPEND labels ocr)
    endif()
    if(NOT labels)
        set(labels unit)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
endfunction()

# velmora_add_script_test(NAME SCRIPT [ARGS args...] [FIXTURES fixture...]): a Python test
# (Debian's python3, so that python3-vobject and python3-zxing-cpp are there) that runs the velmora
# program, named to it by VELMORA_CLI; labelled like velmora_add_test.
function(velmora_add_script_test name script)
    cmake_parse_arguments(T "" "" "FIXTURES;ARGS" ${ARGN})
    add_test(NAME ${name} COMMAND /usr/bin/python3 ${script} ${T_ARGS})
    set(home ${CMAKE_BINARY_DIR}/testhome/${name})
    set(env "VELMORA_CLI=$<TARGET_FILE:velmora>" "VELMORA_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data"
            "LC_ALL=C.UTF-8" "XDG_DATA_HOME=${home}/data" "XDG_CONFIG_HOME=${home}/config"
            "VELMORA_HOME=${home}/program")
    set(labels unit)
    if("davstack" IN_LIST T_FIXTURES)
        list(APPEND env "VELMORA_DAV_ENV=${CMAKE_BINARY_DIR}/davstack/env")
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK davstack FIXTURES_REQUIRED "${T_FIXTURES}")
        set(labels dav)
    endif()
    if("mailstack" IN_LIST T_FIXTURES)
        list(APPEND env "VELMORA_MAILSTACK_ENV=${CMAKE_BINARY_DIR}/mailstack.env")
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK mailstack FIXTURES_REQUIRED "${T_FIXTURES}")
        set(labels mail)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300 LABELS "${labels}")
endfunction()

# A test that runs the velmora program: VELMORA_CLI names it.
function(velmora_uses_cli name)
    target_compile_definitions(${name} PRIVATE VELMORA_CLI="$<TARGET_FILE:velmora>")
    add_dependencies(${name} velmora)
endfunction()
