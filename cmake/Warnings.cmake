# Common warning flags for our own targets.
function(tessivo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# Strict Qt: no implicit conversions from char*, no QUrl from QString, no Qt keywords.
function(tessivo_strict_qt target)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_KEYWORDS QT_NO_CAST_TO_ASCII)
endfunction()
