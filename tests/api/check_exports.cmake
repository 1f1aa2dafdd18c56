# Checks the dynamic symbols that a build of the library defines: the 37
# kem_offlinefile_* functions with C linkage, GetOfflineInstance and the MD5
# functions must be there; nothing else may be, apart from the service's four
# entry points. Run with -DNM=<nm> -DLIBRARY=<shared library>.

set(REQUIRED_C
    kem_offlinefile_initlogin kem_offlinefile_init kem_offlinefile_openlog kem_offlinefile_closelog
    kem_offlinefile_set_logparams kem_offlinefile_login kem_offlinefile_uploadfile kem_offlinefile_getresumeupurl
    kem_offlinefile_downloadfile kem_offlinefile_deletefile kem_offlinefile_deletefolder
    kem_offlinefile_getgroupfiledownloadurl kem_offlinefile_getsharelink
    kem_offlinefile_dispatch_file_to_cloud_drivers kem_offlinefile_delete kem_offlinefile_release
    kem_offlinefile_cancel kem_offlinefile_uninitlogout kem_offlinefile_logout kem_offlinefile_uninit
    kem_offlinefile_getdownloadurl kem_offlinefile_setOfflineCipherList kem_offlinefile_createfolder
    kem_offlinefile_modifyfolder kem_offlinefile_movefolder kem_offlinefile_copyfolder
    kem_offlinefile_listfileversion kem_offlinefile_movefile kem_offlinefile_copyfile
    kem_offlinefile_listsubdirectory kem_offlinefile_searchbyname kem_offlinefile_releasedirectory
    kem_offlinefile_releasememory kem_offlinefile_releaseversion kem_offlinefile_set_trusted_certs
    kem_offlinefile_register_cert_verify_callback kem_offlinefile_enable_verify_server_using_system_cert)
set(REQUIRED_CXX "GetOfflineInstance()" "ZR_MD5Init(ZR_MD5_CTX*)"
    "ZR_MD5Update(ZR_MD5_CTX*, unsigned char*, unsigned int)" "ZR_MD5Final(unsigned char*, ZR_MD5_CTX*)")
set(ALLOWED_OTHERS ServiceStartup ServiceShutDown RecvMsgImport SendMsgExport)

list(LENGTH REQUIRED_C required_count)
if(NOT required_count EQUAL 37)
    message(FATAL_ERROR "the list of exported functions holds ${required_count} names")
endif()

execute_process(COMMAND ${NM} -D --defined-only --demangle ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")

set(found "")
set(failed FALSE)
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
        set(name "${CMAKE_MATCH_1}")
        list(APPEND found "${name}")
        string(REGEX REPLACE "\\(.*$" "" base "${name}")
        list(FIND REQUIRED_C "${name}" c_index)
        list(FIND REQUIRED_CXX "${name}" cxx_index)
        list(FIND ALLOWED_OTHERS "${base}" other_index)
        if(c_index EQUAL -1 AND cxx_index EQUAL -1 AND other_index EQUAL -1)
            message("unexpected export: ${name}")
            set(failed TRUE)
        endif()
    endif()
endforeach()
foreach(name IN LISTS REQUIRED_C REQUIRED_CXX)
    list(FIND found "${name}" index)
    if(index EQUAL -1)
        message("missing export: ${name}")
        set(failed TRUE)
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "exports of ${LIBRARY} are not as expected")
endif()
message("exports as expected")
