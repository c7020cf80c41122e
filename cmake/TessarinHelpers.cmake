# Build helpers shared by the whole tree.

set(TESSARIN_SOURCE_ROOTS
    ${PROJECT_SOURCE_DIR}/qt5
    ${PROJECT_SOURCE_DIR}/library
    ${PROJECT_SOURCE_DIR}/application)

# True when a source file belongs to the widget layer: everything under the
# main window and forms folders, and dialogs and widgets anywhere else.
function(tessarin_is_gui_file file out)
    get_filename_component(name "${file}" NAME_WE)
    get_filename_component(ext "${file}" EXT)
    set(result FALSE)
    if(file MATCHES "/application/(main|forms)/")
        set(result TRUE)
    elseif(name MATCHES "(dialog|dlg|widget|window|delegate)$" OR ext STREQUAL ".ui")
        set(result TRUE)
    endif()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# Collects the sources of a set of folders: C++ sources, headers (for moc) and
# forms. Platform files carry a suffix: *_linux.cpp is built here, *_win.cpp is not.
function(tessarin_collect_sources out)
    set(files)
    foreach(dir IN LISTS ARGN)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
            ${PROJECT_SOURCE_DIR}/${dir}/*.cpp
            ${PROJECT_SOURCE_DIR}/${dir}/*.c
            ${PROJECT_SOURCE_DIR}/${dir}/*.h
            ${PROJECT_SOURCE_DIR}/${dir}/*.ui)
        list(APPEND files ${found})
    endforeach()
    list(FILTER files EXCLUDE REGEX "_win\\.(cpp|h)$")
    list(FILTER files EXCLUDE REGEX "/application/main/main\\.cpp$")
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# Sources that cannot share a batch with others (file-local names that
# clash); they are compiled on their own.
set(TESSARIN_UNITY_EXCLUDED
    fakeutm.cpp
    getutminforequest.cpp
    hexdump.cpp
    m130register.cpp
    personitem.cpp
    soakdriver.cpp
    stockactvalues.cpp
    textdump.cpp
    waybillactvalues.cpp
    waybillvalues.cpp)

# The sources of a list that are compiled in batches (those not excluded).
function(tessarin_batched_sources out sources)
    set(batched)
    foreach(f IN LISTS sources)
        get_filename_component(name "${f}" NAME)
        if(NOT name IN_LIST TESSARIN_UNITY_EXCLUDED)
            list(APPEND batched "${f}")
        endif()
    endforeach()
    set(${out} ${batched} PARENT_SCOPE)
endfunction()

function(tessarin_unity_exclusions target sources)
    foreach(f IN LISTS sources)
        get_filename_component(name "${f}" NAME)
        if(name IN_LIST TESSARIN_UNITY_EXCLUDED)
            set_source_files_properties("${f}" TARGET_DIRECTORY ${target}
                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()

# A source compiled in a batch comes after its batch mates, and what they
# include serves it too: one that misses an include compiles there and fails
# where it is compiled on its own (./scripts/build.sh alone, and every
# developer's build). A batched build with clang (the sanitizer build of the
# test command) therefore parses each batched source once more on its own,
# with the flags and the precompiled headers it has there: a missing include
# fails the build, naming the source. clang-check parses all the sources of a
# target in one process; a compiler started for each source spent most of its
# time starting. The check needs clang's precompiled headers: a gcc build
# leaves it out.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(tessarin_check_default ON)
else()
    set(tessarin_check_default OFF)
endif()
option(TESSARIN_CHECK_INCLUDES
    "In a batched build with clang, parse each batched source on its own too"
    ${tessarin_check_default})
if(TESSARIN_CHECK_INCLUDES)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TESSARIN_CHECK_INCLUDES needs clang's precompiled headers")
    endif()
    string(REGEX MATCH "^[0-9]+" clang_major "${CMAKE_CXX_COMPILER_VERSION}")
    find_program(TESSARIN_CLANG_CHECK NAMES clang-check-${clang_major} clang-check REQUIRED)
    # A check runs again when a header of the tree changes: it may have
    # dropped an include that a source relied on.
    file(GLOB_RECURSE TESSARIN_TREE_HEADERS CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/qt5/*.h ${PROJECT_SOURCE_DIR}/library/*.h
        ${PROJECT_SOURCE_DIR}/application/*.h ${PROJECT_SOURCE_DIR}/tests/*.h)
endif()

# tessarin_check_includes(target PCH_FROM pch_target LINK target... SOURCES source...)
# Adds <target>_includes, built with everything else (not for the program
# alone), which parses the given sources of target each on its own with
# target's flags, the given links and the precompiled headers of pch_target.
# Their compile commands come from <target>_includes_commands, a library that
# is never built: it only puts them in compile_commands.json for clang-check.
function(tessarin_check_includes target)
    cmake_parse_arguments(ARG "" "PCH_FROM" "LINK;SOURCES" ${ARGN})
    set(sources ${ARG_SOURCES})
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT TESSARIN_UNITY_BUILD OR NOT TESSARIN_CHECK_INCLUDES OR NOT sources)
        return()
    endif()
    set(check ${target}_includes)
    add_library(${check}_commands OBJECT EXCLUDE_FROM_ALL ${sources})
    target_link_libraries(${check}_commands PRIVATE ${ARG_LINK})
    # What target has of its own besides its links (a definition added to it
    # later included), so that its precompiled headers fit.
    target_compile_definitions(${check}_commands PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${check}_commands PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    # Errors only: the warnings are the gcc build's business.
    target_compile_options(${check}_commands PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS> -w)
    target_precompile_headers(${check}_commands REUSE_FROM ${ARG_PCH_FROM})
    set_target_properties(${check}_commands PROPERTIES
        AUTOMOC OFF AUTOUIC OFF AUTORCC OFF UNITY_BUILD OFF)
    # The check runs again when its precompiled headers are made again too: a
    # kept build folder whose headers lost one (or whose definitions changed)
    # would otherwise keep the stamp of a parse that no longer holds.
    set(pch)
    if(NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
        get_target_property(pch_dir ${ARG_PCH_FROM} BINARY_DIR)
        set(pch ${pch_dir}/CMakeFiles/${ARG_PCH_FROM}.dir/cmake_pch.hxx.pch)
    endif()
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${check}.stamp)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${TESSARIN_CLANG_CHECK} -p ${CMAKE_BINARY_DIR} ${sources}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${sources} ${TESSARIN_TREE_HEADERS} ${pch}
        COMMENT "Parsing each source of ${target} on its own"
        VERBATIM)
    add_custom_target(${check} ALL DEPENDS ${stamp})
    # The precompiled headers and what target generates first (forms, test
    # .moc files) are read here too.
    add_dependencies(${check} ${target} ${ARG_PCH_FROM})
endfunction()

# Headers precompiled for every library; a library adds its own with PCH.
set(TESSARIN_PCH_HEADERS
    <QByteArray> <QDateTime> <QDebug> <QList> <QObject> <QString> <QStringList>
    <QVariant> <QVariantMap> <QXmlStreamReader>)

# tessarin_add_library(name DIRS dir... [GUI_FROM dir] LINK target... [RESOURCES res...] [PCH header...]
#                      [EXCLUDE regex...])
# A static library of the given folders. Widget sources are left out, except
# in the GUI library, which also takes the widget sources found under GUI_FROM.
# Sources matching an EXCLUDE pattern belong to a target of their own.
# A library without sources yet is an interface library over its links.
function(tessarin_add_library name)
    cmake_parse_arguments(ARG "" "GUI_FROM" "DIRS;LINK;RESOURCES;PCH;EXCLUDE" ${ARGN})
    tessarin_collect_sources(all ${ARG_DIRS})
    foreach(pattern IN LISTS ARG_EXCLUDE)
        list(FILTER all EXCLUDE REGEX "${pattern}")
    endforeach()
    set(sources)
    foreach(f IN LISTS all)
        tessarin_is_gui_file("${f}" gui)
        if(ARG_GUI_FROM OR NOT gui)
            list(APPEND sources "${f}")
        endif()
    endforeach()
    if(ARG_GUI_FROM)
        tessarin_collect_sources(extra ${ARG_GUI_FROM})
        foreach(f IN LISTS extra)
            tessarin_is_gui_file("${f}" gui)
            if(gui)
                list(APPEND sources "${f}")
            endif()
        endforeach()
        list(REMOVE_DUPLICATES sources)
    endif()

    set(compiled ${sources})
    list(FILTER compiled INCLUDE REGEX "\\.(cpp|c)$")
    if(compiled)
        add_library(${name} STATIC ${sources})
        target_link_libraries(${name} PUBLIC ${ARG_LINK})
        target_include_directories(${name} PUBLIC ${TESSARIN_SOURCE_ROOTS})
        # Qt's headers are most of what a source file costs to compile.
        target_precompile_headers(${name} PRIVATE ${TESSARIN_PCH_HEADERS} ${ARG_PCH})
        # Compiled in batches: each batch parses the shared headers once.
        if(TESSARIN_UNITY_BUILD)
            set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
            tessarin_unity_exclusions(${name} "${sources}")
            tessarin_batched_sources(batched "${sources}")
            tessarin_check_includes(${name} PCH_FROM ${name} LINK ${ARG_LINK} SOURCES ${batched})
        endif()
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARG_LINK})
        target_include_directories(${name} INTERFACE ${TESSARIN_SOURCE_ROOTS})
    endif()
    # Resource objects go straight into every program that links the library:
    # inside a static archive nothing would reference them and the linker
    # would drop them.
    foreach(res IN LISTS ARG_RESOURCES)
        if(TARGET ${res})
            target_sources(${name} INTERFACE $<TARGET_OBJECTS:${res}>)
        endif()
    endforeach()
endfunction()

# tessarin_add_resources(target prefix base dir pattern...)
# An object library with a resource bundle made from the files found in dir,
# so that adding a script or a template needs no change of a .qrc file.
# The files keep their path below the resources folder: resources/sql/db.sql
# with the prefix /sql is :/sql/sql/db.sql. After STRIP_SUFFIX the files of
# that suffix are named without it (images/accept.svg is :/images/accept);
# the files after ROOT_FILES (relative to base, if they exist) sit at the
# prefix itself.
function(tessarin_add_resources target prefix base dir)
    cmake_parse_arguments(PARSE_ARGV 4 RES "" "STRIP_SUFFIX" "ROOT_FILES")
    set(files)
    foreach(f IN LISTS RES_ROOT_FILES)
        if(EXISTS ${base}/${f})
            list(APPEND files ${f})
        endif()
    endforeach()
    foreach(pattern IN LISTS RES_UNPARSED_ARGUMENTS)
        if(dir)
            file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${base} ${base}/${dir}/${pattern})
        else()
            file(GLOB found CONFIGURE_DEPENDS RELATIVE ${base} ${base}/${pattern})
        endif()
        list(APPEND files ${found})
    endforeach()
    if(NOT files)
        return()
    endif()
    list(SORT files)
    set(qrc "${CMAKE_CURRENT_BINARY_DIR}/${target}.qrc")
    set(content "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"${prefix}\">\n")
    foreach(f IN LISTS files)
        set(alias ${f})
        if(RES_STRIP_SUFFIX)
            string(REGEX REPLACE "\\${RES_STRIP_SUFFIX}$" "" alias ${f})
        endif()
        string(APPEND content "    <file alias=\"${alias}\">${base}/${f}</file>\n")
    endforeach()
    string(APPEND content "</qresource>\n</RCC>\n")
    file(CONFIGURE OUTPUT ${qrc} CONTENT "${content}")
    add_library(${target} OBJECT ${qrc})
    target_link_libraries(${target} PRIVATE Qt5::Core)
endfunction()
