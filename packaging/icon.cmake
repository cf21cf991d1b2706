# The program's icon, drawn once as packaging/trevik4.svg: PNGs at 48 and 128 pixels are
# made from it at build time (rsvg-convert, from librsvg2-bin), embedded in the window as a
# Qt resource and installed with the package.
#
#   trevik4_add_icon_pngs(TARGET)   makes the PNGs and embeds them in TARGET
#
# Sets TREVIK4_ICON_SVG and TREVIK4_ICON_PNG_DIR (the folder holding trevik4-48.png and
# trevik4-128.png) in the caller's scope; without rsvg-convert no PNG is made, the window
# goes without its icon and the package cannot be made.
set(TREVIK4_ICON_SVG ${CMAKE_CURRENT_LIST_DIR}/trevik4.svg)
set(TREVIK4_ICON_PNG_DIR ${CMAKE_BINARY_DIR}/icons)
find_program(TREVIK4_RSVG_CONVERT rsvg-convert)

function(trevik4_add_icon_pngs target)
    if(NOT TREVIK4_RSVG_CONVERT)
        message(WARNING "rsvg-convert (librsvg2-bin) not found: the window is built without "
                        "its icon; scripts/setup installs it")
        return()
    endif()
    set(pngs)
    foreach(size 48 128)
        set(png ${TREVIK4_ICON_PNG_DIR}/trevik4-${size}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${TREVIK4_ICON_PNG_DIR}
            COMMAND ${TREVIK4_RSVG_CONVERT} --width ${size} --height ${size}
                    --output ${png} ${TREVIK4_ICON_SVG}
            DEPENDS ${TREVIK4_ICON_SVG}
            COMMENT "Drawing the ${size} px icon"
            VERBATIM)
        list(APPEND pngs ${png})
    endforeach()
    qt_add_resources(${target} trevik4_icon PREFIX /trevik4 BASE ${TREVIK4_ICON_PNG_DIR}
                     FILES ${pngs})
endfunction()
