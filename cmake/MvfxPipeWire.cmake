# PipeWire's client library, for the PipeWire camera driver (pwcam/) and the
# PipeWire output (outputs/). Optional: without it neither is built, and the
# output refuses the pipewire scheme with its reason. scripts/install-deps.sh
# installs it (and the daemon of the tests' private sessions).
find_package(PkgConfig QUIET)
set(MVFX_HAVE_PIPEWIRE OFF)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(MVFX_PIPEWIRE QUIET IMPORTED_TARGET libpipewire-0.3)
  if(MVFX_PIPEWIRE_FOUND)
    set(MVFX_HAVE_PIPEWIRE ON)
  endif()
endif()
if(NOT MVFX_HAVE_PIPEWIRE)
  message(STATUS "libpipewire-0.3 not found: no PipeWire camera driver or output")
endif()
# The tests' private PipeWire session (tests/fixtures/pipewire_session.h).
set(MVFX_PIPEWIRE_SESSION_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/pipewire-session.sh)
