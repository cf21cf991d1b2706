# The programs' icon, drawn once as packaging/trevik4.svg: PNGs at 48 and 128 pixels are
# made from it at build time (rsvg-convert, from librsvg2-bin), embedded in each window as
# a Qt resource and installed with the package.
#
#   trevik4_add_icon_pngs(TARGET)   makes the PNGs and embeds them in TARGET
#
# Sets TREVIK4_ICON_SVG and TREVIK4_ICON_PNG_DIR (the folder holding trevik4-48.png and
# trevik4-128.png) in the caller's scope; without rsvg-convert no PNG is made, the windows
# go without their icon and the package cannot be made. The files are drawn by one target
# (trevik4_icon_pngs, trevik4_windows_icon) however many programs carry them: two rules
# for one file clash in Ninja.
set(TREVIK4_ICON_SVG ${CMAKE_CURRENT_LIST_DIR}/trevik4.svg)
set(TREVIK4_ICON_PNG_DIR ${CMAKE_BINARY_DIR}/icons)
find_program(TREVIK4_RSVG_CONVERT rsvg-convert)

function(trevik4_add_icon_pngs target)
    if(NOT TREVIK4_RSVG_CONVERT)
        message(WARNING "rsvg-convert (librsvg2-bin) not found: ${target} is built without "
                        "its icon; scripts/setup installs it")
        return()
    endif()
    set(pngs)
    foreach(size 48 128)
        list(APPEND pngs ${TREVIK4_ICON_PNG_DIR}/trevik4-${size}.png)
    endforeach()
    if(NOT TARGET trevik4_icon_pngs)
        foreach(size 48 128)
            set(png ${TREVIK4_ICON_PNG_DIR}/trevik4-${size}.png)
            add_custom_command(OUTPUT ${png}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${TREVIK4_ICON_PNG_DIR}
                COMMAND ${TREVIK4_RSVG_CONVERT} --width ${size} --height ${size}
                        --output ${png} ${TREVIK4_ICON_SVG}
                DEPENDS ${TREVIK4_ICON_SVG}
                COMMENT "Drawing the ${size} px icon"
                VERBATIM)
        endforeach()
        add_custom_target(trevik4_icon_pngs DEPENDS ${pngs})
    endif()
    add_dependencies(${target} trevik4_icon_pngs)
    qt_add_resources(${target} trevik4_icon PREFIX /trevik4 BASE ${TREVIK4_ICON_PNG_DIR}
                     FILES ${pngs})
endfunction()

# The Windows icon: an .ico with the sizes Explorer and the taskbar ask for, drawn from
# the same SVG (rsvg-convert, then icotool from icoutils), and a resource script that
# carries it and the version into TARGET.
#
#   trevik4_add_windows_resources(TARGET [DESCRIPTION TEXT])
#
# TEXT is the file description that Explorer shows (ASCII), by default the main window's.
function(trevik4_add_windows_resources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
    find_program(TREVIK4_ICOTOOL icotool)
    if(NOT TREVIK4_RSVG_CONVERT OR NOT TREVIK4_ICOTOOL)
        message(FATAL_ERROR "rsvg-convert (librsvg2-bin) and icotool (icoutils) make the "
                            "Windows icon; scripts/test-windows installs them")
    endif()
    set(ico ${TREVIK4_ICON_PNG_DIR}/trevik4.ico)
    if(NOT TARGET trevik4_windows_icon)
        set(pngs)
        set(commands)
        foreach(size 16 24 32 48 64 256)
            set(png ${TREVIK4_ICON_PNG_DIR}/ico-${size}.png)
            list(APPEND pngs ${png})
            list(APPEND commands COMMAND ${TREVIK4_RSVG_CONVERT} --width ${size} --height ${size}
                                 --output ${png} ${TREVIK4_ICON_SVG})
        endforeach()
        add_custom_command(OUTPUT ${ico}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${TREVIK4_ICON_PNG_DIR}
            ${commands}
            COMMAND ${TREVIK4_ICOTOOL} --create --output=${ico} ${pngs}
            DEPENDS ${TREVIK4_ICON_SVG}
            COMMENT "Drawing the Windows icon"
            VERBATIM)
        add_custom_target(trevik4_windows_icon DEPENDS ${ico})
    endif()
    set(TREVIK4_ICO ${ico})
    set(TREVIK4_RC_NAME ${target})
    if(arg_DESCRIPTION)
        set(TREVIK4_RC_DESCRIPTION "${arg_DESCRIPTION}")
    else()
        set(TREVIK4_RC_DESCRIPTION "Trevik4 Programer: configures Trevik4 access controllers")
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/trevik4.rc.in ${rc} @ONLY)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ico})
    add_dependencies(${target} trevik4_windows_icon)
    target_sources(${target} PRIVATE ${rc})
endfunction()
