# Makes the MSI from the staged installation with wixl (msitools); CPack's
# External generator runs this (packaging/CMakeLists.txt), then signs it
# (sign.sh). The MSI installs for all users into Program Files\<install
# directory>, adds a Start-menu entry that starts the program in that folder
# and an Apps & features entry with the version, the publisher and the
# program's icon. Every version has the same upgrade code: a newer MSI
# removes the older version (only the files it installed, so the technician's
# own files stay) before it installs its own.
find_program(WIXL wixl)
if(NOT WIXL)
    message(FATAL_ERROR "wixl is not installed (scripts/setup.sh package installs it)")
endif()

set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(wxs ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.wxs)
# wixl takes the files' paths relative to the .wxs file's folder only.
file(RELATIVE_PATH source_dir ${CPACK_TOPLEVEL_DIRECTORY} ${stage})
set(upgrade_code ${CPACK_QTT_MSI_UPGRADE_CODE})
set(program quorvel-tunnel-tool.exe)

function(xml out text)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Stable identities: each file's component keeps its GUID from version to
# version; each version has a product code of its own.
function(guid out name)
    string(UUID id NAMESPACE ${upgrade_code} NAME "${name}" TYPE SHA1 UPPER)
    set(${out} ${id} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
if(NOT program IN_LIST files)
    message(FATAL_ERROR "msi: no ${program} in ${stage}")
endif()

# The <Directory> content of the staged folder `dir` ("" for the top).
function(directory_content out dir indent)
    set(text)
    set(subdirs)
    foreach(file IN LISTS files)
        get_filename_component(parent "${file}" DIRECTORY)
        if(parent STREQUAL dir)
            string(MAKE_C_IDENTIFIER "${file}" id)
            get_filename_component(name "${file}" NAME)
            xml(name "${name}")
            xml(source "${source_dir}/${file}")
            guid(component_guid "component ${file}")
            string(APPEND text "${indent}<Component Id=\"c_${id}\" Guid=\"${component_guid}\">\n"
                               "${indent}  <File Id=\"f_${id}\" Name=\"${name}\" Source=\"${source}\" KeyPath=\"yes\"/>\n")
            if(file STREQUAL program)
                xml(product "${CPACK_QTT_PRODUCT}")
                string(APPEND text "${indent}  <Shortcut Id=\"start_menu\" Directory=\"ProgramMenuFolder\" Name=\"${product}\"\n"
                                   "${indent}            Target=\"[#f_${id}]\" WorkingDirectory=\"INSTALLDIR\"/>\n")
            endif()
            string(APPEND text "${indent}</Component>\n")
            set_property(GLOBAL APPEND PROPERTY msi_components c_${id})
        elseif(dir STREQUAL "" OR parent MATCHES "^${dir}/")
            # In a folder inside `dir`: that folder, one level below `dir`.
            if(dir STREQUAL "")
                string(REGEX MATCH "^[^/]+" sub "${parent}")
            else()
                string(REGEX MATCH "^${dir}/[^/]+" sub "${parent}")
            endif()
            list(APPEND subdirs "${sub}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES subdirs)
    foreach(sub IN LISTS subdirs)
        string(MAKE_C_IDENTIFIER "${sub}" id)
        get_filename_component(name "${sub}" NAME)
        xml(name "${name}")
        directory_content(inner "${sub}" "${indent}  ")
        string(APPEND text "${indent}<Directory Id=\"d_${id}\" Name=\"${name}\">\n${inner}${indent}</Directory>\n")
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

directory_content(tree "" "            ")
get_property(components GLOBAL PROPERTY msi_components)
list(TRANSFORM components PREPEND "      <ComponentRef Id=\"")
list(TRANSFORM components APPEND "\"/>")
list(JOIN components "\n" component_refs)

guid(product_code "product ${CPACK_PACKAGE_VERSION}")
xml(product "${CPACK_QTT_PRODUCT}")
xml(publisher "${CPACK_PACKAGE_VENDOR}")
xml(folder "${CPACK_PACKAGE_INSTALL_DIRECTORY}")
xml(summary "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
xml(program_source "${source_dir}/${program}")
file(WRITE ${wxs} "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Product Id=\"${product_code}\" UpgradeCode=\"${upgrade_code}\" Name=\"${product}\"
           Version=\"${CPACK_PACKAGE_VERSION}\" Manufacturer=\"${publisher}\" Language=\"1033\">
    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perMachine\"
             Manufacturer=\"${publisher}\" Description=\"${product} ${CPACK_PACKAGE_VERSION}\" Comments=\"${summary}\"/>
    <Media Id=\"1\" Cabinet=\"tool.cab\" EmbedCab=\"yes\"/>
    <MajorUpgrade DowngradeErrorMessage=\"A newer version of ${product} is already installed.\"/>
    <Icon Id=\"${program}\" SourceFile=\"${program_source}\"/>
    <Property Id=\"ARPPRODUCTICON\" Value=\"${program}\"/>
    <Property Id=\"ARPNOMODIFY\" Value=\"1\"/>
    <Property Id=\"ARPNOREPAIR\" Value=\"1\"/>
    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">
      <Directory Id=\"ProgramFiles64Folder\">
        <Directory Id=\"INSTALLDIR\" Name=\"${folder}\">
${tree}        </Directory>
      </Directory>
      <Directory Id=\"ProgramMenuFolder\"/>
    </Directory>
    <Feature Id=\"Tool\" Level=\"1\">
${component_refs}
    </Feature>
  </Product>
</Wix>
")

set(msi ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi)
execute_process(COMMAND ${WIXL} -a x64 -o ${msi} ${wxs} WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "msi: wixl could not make ${msi} from ${wxs}")
endif()
execute_process(COMMAND ${CPACK_QTT_SIGN} ${CPACK_QTT_PRODUCT} ${msi} COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_EXTERNAL_BUILT_PACKAGES ${msi})
