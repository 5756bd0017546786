# PBL_SANITIZE=ON builds everything with AddressSanitizer (LeakSanitizer
# included) and UndefinedBehaviorSanitizer; any finding aborts the test.
option(PBL_SANITIZE "Build with ASan, LSan and UBSan" OFF)
if(PBL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# PBL_TSAN=ON builds with ThreadSanitizer; scripts/store-tsan.sh builds the
# store library and its tests so and runs them.
option(PBL_TSAN "Build with ThreadSanitizer" OFF)
if(PBL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
