# One INTERFACE target that carries the compiler settings of every Perchly target.
add_library(perchly_compiler_settings INTERFACE)
target_compile_features(perchly_compiler_settings INTERFACE cxx_std_20)
target_compile_options(perchly_compiler_settings INTERFACE -Wall -Wextra -Wpedantic)
if(PERCHLY_WERROR)
  target_compile_options(perchly_compiler_settings INTERFACE -Werror)
endif()
target_compile_definitions(perchly_compiler_settings INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CONTEXTLESS_CONNECT
  QT_USE_QSTRINGBUILDER
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_CAST_TO_ASCII
  QT_NO_FOREACH
)
