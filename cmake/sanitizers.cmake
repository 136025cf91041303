# PEXIL_SANITIZE adds sanitizer flags to every target, compile and link alike.
set(PEXIL_SANITIZE_VALUES "" "address,undefined" "thread")
if(NOT PEXIL_SANITIZE IN_LIST PEXIL_SANITIZE_VALUES)
  message(FATAL_ERROR "PEXIL_SANITIZE='${PEXIL_SANITIZE}': use empty, address,undefined or thread")
endif()
if(PEXIL_SANITIZE)
  add_compile_options(-fsanitize=${PEXIL_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${PEXIL_SANITIZE} -fno-sanitize-recover=all)
endif()
