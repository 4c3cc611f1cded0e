# Our catalogues, compiled from po/<code>.po for each language po/LINGUAS lists, into
# <build>/locale/<code>/LC_MESSAGES/, where the program in the build tree finds them; the Debian
# package installs them below share/locale, the Windows zip and setup carry them in locale\ with
# the toolkit's own catalogue of each language from the libraries' prefix.
find_program(MSGFMT msgfmt REQUIRED)
file(STRINGS ${CMAKE_SOURCE_DIR}/po/LINGUAS TAVISK_LINGUAS REGEX "^[A-Za-z_]+$")
# A language added to the list configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/LINGUAS)
set(TAVISK_CATALOGUES "")
foreach(language IN LISTS TAVISK_LINGUAS)
    set(folder ${CMAKE_BINARY_DIR}/locale/${language}/LC_MESSAGES)
    set(catalogue ${folder}/tavisk-media-downloader.mo)
    add_custom_command(OUTPUT ${catalogue}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${MSGFMT} --check -o ${catalogue} ${CMAKE_SOURCE_DIR}/po/${language}.po
        DEPENDS ${CMAKE_SOURCE_DIR}/po/${language}.po
        COMMENT "Compiling the ${language} catalogue"
        VERBATIM)
    list(APPEND TAVISK_CATALOGUES ${catalogue})
    if(WIN32)
        set(toolkit ${TAVISK_WINDOWS_PREFIX}/share/locale/${language}/LC_MESSAGES/wxstd-3.2.mo)
        if(EXISTS ${toolkit})
            add_custom_command(OUTPUT ${folder}/wxstd-3.2.mo
                COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                COMMAND ${CMAKE_COMMAND} -E copy ${toolkit} ${folder}/wxstd-3.2.mo
                DEPENDS ${toolkit}
                VERBATIM)
            list(APPEND TAVISK_CATALOGUES ${folder}/wxstd-3.2.mo)
        endif()
    endif()
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/locale)
add_custom_target(catalogues ALL DEPENDS ${TAVISK_CATALOGUES})
