# Warnings for the project's own targets only.
add_library(pexil_warnings INTERFACE)
target_compile_options(pexil_warnings INTERFACE -Wall -Wextra)
if(PEXIL_WERROR)
  target_compile_options(pexil_warnings INTERFACE -Werror)
endif()
