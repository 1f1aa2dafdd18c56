# Warning and sanitizer flags shared by every target of the project.

function(kem_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wformat=2 -Wno-format-nonliteral)
    if(KEM_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

if(KEM_SANITIZE)
    string(REPLACE "," ";" _kem_san_list "${KEM_SANITIZE}")
    add_compile_options(-fsanitize=${KEM_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${KEM_SANITIZE})
    if("undefined" IN_LIST _kem_san_list)
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()
