# wayland_protocol_code(TARGET PROTOCOL [SERVER] [PUBLIC])
#
# Code that wayland-scanner generates at build time for a Wayland protocol, added to TARGET: the
# client header and the interface code, or with SERVER the server header alone. PROTOCOL is a
# protocol file, or a protocol of wayland-protocols by its place there
# ("staging/ext-image-copy-capture/ext-image-copy-capture-v1"): the distribution's file where
# it has one, else the copy kept in src/wayland/client/protocols/ for distributions whose
# wayland-protocols predates it (Debian 12's 1.31) and for wlroots' own protocols, which no
# Debian package carries. The files go to a folder of the build that TARGET includes, and with
# PUBLIC whatever links TARGET too.
function(wayland_protocol_code target protocol)
    cmake_parse_arguments(PARSE_ARGV 2 arg "SERVER;PUBLIC" "" "")
    get_filename_component(name ${protocol} NAME_WE)
    if(IS_ABSOLUTE ${protocol})
        set(xml ${protocol})
    else()
        set(xml ${WAYLAND_PROTOCOLS_DIR}/${protocol}.xml)
        if(NOT EXISTS ${xml})
            set(xml ${PROJECT_SOURCE_DIR}/src/wayland/client/protocols/${name}.xml)
        endif()
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/wayland_protocols)
    if(arg_SERVER)
        set(outputs ${out}/${name}-server-protocol.h)
        set(commands COMMAND ${WAYLAND_SCANNER} server-header ${xml}
            ${out}/${name}-server-protocol.h)
    else()
        set(outputs ${out}/${name}-client-protocol.h ${out}/${name}-protocol.c)
        set(commands
            COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${out}/${name}-client-protocol.h
            COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${out}/${name}-protocol.c)
    endif()
    add_custom_command(OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
        ${commands}
        DEPENDS ${xml} VERBATIM)
    target_sources(${target} PRIVATE ${outputs})
    if(arg_PUBLIC)
        target_include_directories(${target} PUBLIC ${out})
    else()
        target_include_directories(${target} PRIVATE ${out})
    endif()
endfunction()
