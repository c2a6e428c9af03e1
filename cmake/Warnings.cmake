# Warnings are errors in every configuration, on both compilers.
add_compile_options(-Wall -Wextra -Werror -Wshadow -Wconversion -Wno-sign-conversion)
