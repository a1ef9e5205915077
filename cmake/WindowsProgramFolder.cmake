# The Windows program's folder as a user receives it: the build's bin/ holds the two programs,
# and after they are built the libraries they load are copied beside them. There is no
# windeployqt here; the list is what the programs load, checked under Wine by the program run
# (a missing DLL stops a program at start) and by its import check.

function(dorvella_windows_program_folder)
  set(deps "${DORVELLA_WINDOWS_DEPS}")
  set(bin "${CMAKE_BINARY_DIR}/bin")

  # The C++ runtime of the compiler, which Qt's DLLs use as well.
  set(runtime_files "")
  foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
      OUTPUT_VARIABLE path
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}")
      # libwinpthread is the target system's library, not the compiler's.
      set(path "/usr/${TOOLCHAIN_PREFIX}/lib/${name}")
    endif()
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "The mingw-w64 runtime's ${name} was not found")
    endif()
    list(APPEND runtime_files "${path}")
  endforeach()

  set(qt_files "")
  foreach(module Core Gui Widgets Network)
    list(APPEND qt_files "${deps}/bin/Qt6${module}.dll")
  endforeach()

  add_custom_target(windows_program_folder ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory "${bin}/platforms" "${bin}/styles" "${bin}/tls"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${runtime_files} ${qt_files} "${bin}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            "${deps}/plugins/platforms/qwindows.dll" "${bin}/platforms"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            "${deps}/plugins/styles/qwindowsvistastyle.dll" "${bin}/styles"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            "${deps}/plugins/tls/qschannelbackend.dll" "${bin}/tls"
    # Loaded by the first chat call and the first recording, from this folder only, by the
    # names the program asks for (platform/program_library.h).
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${deps}/bin/libcurl.dll"
            "${bin}/libcurl-x64.dll"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${deps}/lib/libportaudio.dll"
            "${bin}/portaudio_x64.dll"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            "${PROJECT_SOURCE_DIR}/resources/config/settings.example.toml" "${bin}"
    VERBATIM)
  add_dependencies(windows_program_folder dorvella dorvella_app)
endfunction()
