# SHIORI_SANITIZE=address  -> AddressSanitizer with UndefinedBehaviorSanitizer
# SHIORI_SANITIZE=thread   -> ThreadSanitizer
set(SHIORI_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
if(SHIORI_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(SHIORI_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SHIORI_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SHIORI_SANITIZE must be address or thread")
endif()
