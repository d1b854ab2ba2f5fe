# Include roots per layer, so the build enforces the direction of dependencies.
#
# Sources include each other relative to app/ ("services/media/render_client.h"). Were app/ one
# include root, every target could include every header, and a lower layer could use a higher
# one's types without anyone noticing until the link (or never, for inline code). Instead each
# layer target gets a folder of its own in the build tree that holds only symbolic links to its
# own source folders (build/layers/corvana_services/services -> app/services), published as a
# PUBLIC include directory. A target thus sees the roots of the layers it links and no others:
# "state/studio_state.h" does not resolve in the services layer, and a panel that includes a
# service header fails to compile. Include lines stay as they are; nothing moves.
#
# corvana_layer(TARGET ENTRIES name...): each entry a folder or file directly under app/.
function(corvana_layer target)
    cmake_parse_arguments(ARG "" "" "ENTRIES" ${ARGN})
    set(root "${PROJECT_BINARY_DIR}/layers/${target}")
    file(MAKE_DIRECTORY "${root}")
    foreach(entry IN LISTS ARG_ENTRIES)
        if(NOT EXISTS "${PROJECT_SOURCE_DIR}/app/${entry}")
            message(FATAL_ERROR "corvana_layer(${target}): app/${entry} does not exist")
        endif()
        file(CREATE_LINK "${PROJECT_SOURCE_DIR}/app/${entry}" "${root}/${entry}" SYMBOLIC)
    endforeach()
    target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>")
endfunction()
