# The licences of what the packages hold: the tool's own (QTT_PUBLISHER,
# QTT_LICENSE in the top-level CMakeLists.txt) and those of what they bundle
# that others made. The list of bundled software is at the end of this file;
# when a package takes in something new (a DLL, a font), add an entry there,
# and its licence text to packaging/licenses/ unless one there fits.
#
#   qtt_bundled(<name> IN <deb|windows>... FILES <path>... COPYRIGHT <holder>...
#               LICENSE <licence> TEXTS <file>... [COMMENT <text>])
#
# FILES: paths in the run folder, wildcards allowed (resources/*.ttf).
# LICENSE: its SPDX name. TEXTS: its full text, files in packaging/licenses/
# or made into QTT_LICENSES_OUT; the first is the licence's own text.
#
# Both kinds of package say it in Debian's machine-readable copyright format:
#   - the Windows packages in licenses\README.txt, with the texts beside it;
#   - the Debian package in /usr/share/doc/<package>/copyright, with each
#     text in /usr/share/common-licenses/ named, the others written out.
# tests/package/licences.sh checks that every library and font of a package
# is named there with a licence whose text it carries.
set(QTT_LICENSES_OUT ${CMAKE_CURRENT_BINARY_DIR}/licenses)
file(MAKE_DIRECTORY ${QTT_LICENSES_OUT})

# The tool's own files: all that no entry below names.
string(REPLACE "\n" "\n " text " ${QTT_LICENSE_TEXT}")
set(paragraphs "Files: *\nCopyright: ${QTT_PUBLISHER}\nLicense: ${QTT_LICENSE}\n${text}\n")
set_property(DIRECTORY PROPERTY qtt_paragraphs "${paragraphs}")
set_property(DIRECTORY PROPERTY qtt_licenses)
set(QTT_WINDOWS_LICENSE_FILES)

# A licence's full text as a copyright file holds it: each line indented by
# one blank, an empty line as " .".
function(qtt_copyright_text out file)
    file(READ ${file} text)
    string(REGEX REPLACE "\n+$" "" text "${text}")
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")  # runs of empty lines
    string(REPLACE "\n" "\n " text " ${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(qtt_bundled name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "LICENSE;COMMENT" "IN;FILES;COPYRIGHT;TEXTS")
    if(WIN32)
        set(kind windows)
    else()
        set(kind deb)
    endif()
    if(NOT kind IN_LIST arg_IN)
        return()
    endif()
    set(texts)
    foreach(text IN LISTS arg_TEXTS)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/licenses/${text})
            list(APPEND texts ${CMAKE_CURRENT_SOURCE_DIR}/licenses/${text})
        else()
            list(APPEND texts ${QTT_LICENSES_OUT}/${text})
        endif()
    endforeach()
    if(WIN32)
        string(REPLACE "/" "\\" files "${arg_FILES}")
        list(APPEND QTT_WINDOWS_LICENSE_FILES ${texts})
        list(REMOVE_DUPLICATES QTT_WINDOWS_LICENSE_FILES)
        set(QTT_WINDOWS_LICENSE_FILES ${QTT_WINDOWS_LICENSE_FILES} PARENT_SCOPE)
        list(JOIN arg_TEXTS ", " names)
        set(license_text " In this folder: ${names}.")
    else()
        list(TRANSFORM arg_FILES PREPEND "${qtt_deb_data_dir}/" OUTPUT_VARIABLE files)
        # Debian keeps the common licences' texts in one place; the others
        # are written out.
        if(EXISTS /usr/share/common-licenses/${arg_LICENSE})
            set(license_text " On Debian systems, the complete text of this licence can be found in
 /usr/share/common-licenses/${arg_LICENSE}.")
        else()
            list(GET texts 0 text)
            qtt_copyright_text(license_text ${text})
        endif()
    endif()
    list(JOIN files " " files)
    list(JOIN arg_COPYRIGHT "\n " copyright)
    set(comment "${name}.")
    if(arg_COMMENT)
        string(APPEND comment "\n ${arg_COMMENT}")
    endif()
    set_property(DIRECTORY APPEND_STRING PROPERTY qtt_paragraphs
                 "\nFiles: ${files}\nCopyright: ${copyright}\nLicense: ${arg_LICENSE}\nComment: ${comment}\n")
    get_property(licenses DIRECTORY PROPERTY qtt_licenses)
    if(NOT arg_LICENSE IN_LIST licenses)
        set_property(DIRECTORY APPEND PROPERTY qtt_licenses "${arg_LICENSE}")
        string(MAKE_C_IDENTIFIER "${arg_LICENSE}" id)
        set_property(DIRECTORY PROPERTY qtt_license_${id} "${license_text}")
    endif()
endfunction()

# Writes `content` into `file` when it differs from what the file holds.
function(qtt_write file content)
    file(WRITE ${file}.new "${content}")
    configure_file(${file}.new ${file} COPYONLY)
    file(REMOVE ${file}.new)
endfunction()

# The data folder of the Debian package, as its copyright file names paths.
file(RELATIVE_PATH qtt_deb_data_dir / ${CMAKE_INSTALL_PREFIX}/${QTT_INSTALL_DATA_DIR})

# Qt's notice: where its source is and how to replace its DLLs. The Qt for
# Windows of scripts/windows-qt.sh says in SOURCE.txt which of Debian's source
# packages it was built from, and Debian's qt6-base of the same version (whose
# moc, rcc and uic the cross build runs) has the copyright file of that source.
if(WIN32)
    set(QTT_QT_VERSION ${Qt6_VERSION})
    set(QTT_QT_SOURCE "The Qt Company's release of Qt ${Qt6_VERSION}: https://download.qt.io/archive/qt/")
    if(EXISTS ${QT6_INSTALL_PREFIX}/SOURCE.txt)
        file(READ ${QT6_INSTALL_PREFIX}/SOURCE.txt source)
        if(source MATCHES "qt6-base ([^ \n]+)")
            set(version ${CMAKE_MATCH_1})
            string(REPLACE "+" "%2B" url_version ${version})
            set(QTT_QT_SOURCE "Debian's source package qt6-base, version ${version}. On Debian:
  apt-get source qt6-base=${version}
Anywhere: the files of https://snapshot.debian.org/package/qt6-base/${url_version}/")
        endif()
    endif()
    configure_file(licenses/Qt.txt.in ${QTT_LICENSES_OUT}/Qt.txt @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/scripts/windows-qt.sh ${QTT_LICENSES_OUT}/Qt-build.sh COPYONLY)
    set(qt_copyright /usr/share/doc/libqt6core6/copyright)
    if(EXISTS ${qt_copyright})
        configure_file(${qt_copyright} ${QTT_LICENSES_OUT}/Qt-copyright.txt COPYONLY)
        set(qt_copyright Qt-copyright.txt)
    else()
        message(WARNING "No ${qt_copyright} (Debian's qt6-base): the Windows packages carry no record of Qt's third-party code")
        set(qt_copyright)
    endif()
endif()

# What the packages bundle.
qtt_bundled("Roboto, a font" IN deb windows
    FILES resources/Roboto-Regular.ttf
    COPYRIGHT "2015 Google Inc."
    LICENSE Apache-2.0 TEXTS Apache-2.0.txt
    COMMENT "From Debian's fonts-roboto-unhinted.")
qtt_bundled("Roboto Slab, a variable font" IN deb windows
    FILES resources/RobotoSlab-VariableFont_wght.ttf
    COPYRIGHT "2018 The Roboto Slab Project Authors (https://github.com/googlefonts/robotoslab)"
    LICENSE Apache-2.0 TEXTS Apache-2.0.txt
    COMMENT "Version 2.002, its Latin subset, as the npm package\n @fontsource-variable/roboto-slab 5.3.0 ships it (WOFF2, unpacked to TrueType).")
qtt_bundled("Qt ${QTT_QT_VERSION}, the program's user interface library" IN windows
    FILES Qt6*.dll platforms/*.dll imageformats/*.dll styles/*.dll
    COPYRIGHT "The Qt Company Ltd. and other contributors"
    LICENSE LGPL-3.0-only TEXTS LGPL-3.0.txt GPL-3.0.txt Qt.txt Qt-build.sh ${qt_copyright}
    COMMENT "Qt.txt says where its source is and how to put a Qt of your own in place of these files.")
qtt_bundled("The runtime of the GNU C++ compiler (GCC)" IN windows
    FILES libgcc_s_seh-1.dll libstdc++-6.dll
    COPYRIGHT "Free Software Foundation, Inc."
    LICENSE "GPL-3.0-or-later WITH GCC-exception-3.1" TEXTS GPL-3.0.txt GCC-exception-3.1.txt
    COMMENT "Also built into sshclient\\LaunchLocalSSHTunnel.exe.")
qtt_bundled("winpthreads, the POSIX threads library of mingw-w64" IN windows
    FILES libwinpthread-1.dll
    COPYRIGHT "2011-2016 mingw-w64 project" "2010 Lockless Inc." "1992, 1993 The Regents of the University of California"
    LICENSE "MIT AND BSD-3-Clause" TEXTS winpthreads.txt
    COMMENT "Also built into sshclient\\LaunchLocalSSHTunnel.exe.")

# The files, from the paragraphs.
get_property(paragraphs DIRECTORY PROPERTY qtt_paragraphs)
get_property(licenses DIRECTORY PROPERTY qtt_licenses)
foreach(license IN LISTS licenses)
    string(MAKE_C_IDENTIFIER "${license}" id)
    get_property(text DIRECTORY PROPERTY qtt_license_${id})
    string(APPEND paragraphs "\nLicense: ${license}\n${text}\n")
endforeach()
if(WIN32)
    qtt_write(${QTT_LICENSES_OUT}/README.txt "Upstream-Name: ${QTT_PRODUCT}\nUpstream-Contact: ${QTT_CONTACT}
Comment: The licences of the files of this folder: the tool's own, and those
 of the software of others that it bundles. Each paragraph with Files names
 files (in the tool's folder), who holds their copyright and their licence.
 The texts of the licences are the other files of this folder.\n\n${paragraphs}")
    list(APPEND QTT_WINDOWS_LICENSE_FILES ${QTT_LICENSES_OUT}/README.txt)
else()
    qtt_write(${CMAKE_CURRENT_BINARY_DIR}/copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${QTT_PRODUCT}\nUpstream-Contact: ${QTT_CONTACT}\n\n${paragraphs}")
endif()
