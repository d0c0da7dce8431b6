# EFI driver images: the driver's sources compiled freestanding for
# x86_64-unknown-windows with clang and linked by lld-link into a PE32+
# boot-service driver with no default library. Without clang or lld-link
# the images are skipped, saying so; scripts/setup.sh installs both.
find_program(ZARN_EFI_CLANG NAMES clang++-14 clang++)
find_program(ZARN_EFI_LLD_LINK NAMES lld-link-14 lld-link)
if(ZARN_EFI_CLANG AND ZARN_EFI_LLD_LINK)
  set(ZARN_EFI_IMAGES ON)
else()
  set(ZARN_EFI_IMAGES OFF)
  message(WARNING "EFI driver images are not built: clang++ (${ZARN_EFI_CLANG}) or lld-link "
                  "(${ZARN_EFI_LLD_LINK}) is missing; run scripts/setup.sh to install clang and lld-14")
endif()

set(ZARN_EFI_CFLAGS --target=x86_64-unknown-windows -ffreestanding -fno-exceptions -fno-rtti -fshort-wchar
    -mno-red-zone -std=c++20 -O2 -Wall -Wextra -Wno-unused-parameter -Werror -Werror=global-constructors
    -Werror=exit-time-destructors)

# zarn_efi_image(<name> [KIND dxe|smm] ENTRY <symbol> SOURCES <files...> INCLUDES <dirs...>)
# builds <name>.efi and its map in the current binary directory, and the same
# objects linked at another base (<name>.rebased.efi), from which the check
# learns which words of the image are absolute addresses the loader must fix
# up. It records the image in the global property ZARN_EFI_IMAGE_LIST as
# name|image|map|entry|kind|rebased image. A DXE SMM driver (KIND smm) is the same PE32+
# boot-service-driver image; the SMM core loads it into SMRAM by its file
# type. The check finds the SMM services in an SMM image and none in a DXE one.
function(zarn_efi_image name)
  cmake_parse_arguments(EFI "" "ENTRY;KIND" "SOURCES;INCLUDES" ${ARGN})
  if(NOT EFI_KIND)
    set(EFI_KIND dxe)
  endif()
  if(NOT ZARN_EFI_IMAGES)
    return()
  endif()
  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.efi-obj)
  set(incflags)
  foreach(dir IN LISTS EFI_INCLUDES)
    list(APPEND incflags -I${dir})
  endforeach()
  set(objs)
  foreach(src IN LISTS EFI_SOURCES)
    get_filename_component(base ${src} NAME_WE)
    get_filename_component(abs ${src} ABSOLUTE)
    set(obj ${objdir}/${base}.obj)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${ZARN_EFI_CLANG} ${ZARN_EFI_CFLAGS} ${incflags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "EFI: compiling ${base} for ${name}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(image ${CMAKE_CURRENT_BINARY_DIR}/${name}.efi)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  add_custom_command(
    OUTPUT ${image} ${map}
    COMMAND ${ZARN_EFI_LLD_LINK} /subsystem:efi_boot_service_driver /nodefaultlib /entry:${EFI_ENTRY}
            /out:${image} /map:${map} ${objs}
    DEPENDS ${objs}
    COMMENT "EFI: linking ${name}.efi"
    VERBATIM)
  set(rebased ${CMAKE_CURRENT_BINARY_DIR}/${name}.rebased.efi)
  add_custom_command(
    OUTPUT ${rebased}
    COMMAND ${ZARN_EFI_LLD_LINK} /subsystem:efi_boot_service_driver /nodefaultlib /entry:${EFI_ENTRY}
            /base:0x180000000 /out:${rebased} ${objs}
    DEPENDS ${objs}
    COMMENT "EFI: linking ${name}.efi at another base for its check"
    VERBATIM)
  add_custom_target(${name}_efi ALL DEPENDS ${image} ${rebased})
  set_property(GLOBAL APPEND PROPERTY ZARN_EFI_IMAGE_LIST
               "${name}|${image}|${map}|${EFI_ENTRY}|${EFI_KIND}|${rebased}")
endfunction()
