// A stand-in for the file-label scanning library, built as
// libLumoToolX86.so. The verdict for a file comes from its first line:
//   "LABEL <n>"      a verdict whose CheckDutyInfo.FileInfo.ResultType is n
//   "LABEL NONE"     no verdict (CheckFile answers NULL)
//   "LABEL NOTYPE"   a verdict without a ResultType node
//   "LABEL GARBAGE"  a text that is not XML
//   anything else, or a file that cannot be read: ResultType 0.
// Every call is recorded; tests reach the records through dlsym with the
// query functions below. A second build of the same file name lacks
// ReleaseMemory.
#ifndef KEM_TESTS_FILESERVER_LABELSTUB_LUMO_STUB_H
#define KEM_TESTS_FILESERVER_LABELSTUB_LUMO_STUB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The library's entry points.
typedef int32_t (*LumoSetCheckEnvFn)(const char* env, int32_t listCompressFileType);
typedef char* (*LumoCheckFileFn)(const char16_t* path, int32_t checkItem, int32_t compressCheckType,
                                 const char* text1, const char* text2, int32_t value);
typedef void (*LumoReleaseMemoryFn)(char* verdict);

// Queries for tests.
// Calls of "SetCheckEnv", "CheckFile" or "ReleaseMemory" since load or reset.
typedef int32_t (*LumoStubCallCountFn)(const char* function);
// The call journal, one line per call:
//   SetCheckEnv "<env>" <n>
//   CheckFile "<path as UTF-8>" <checkItem> <compressCheckType> "<text1>" "<text2>" <value> -> #<k>|NULL
//   ReleaseMemory #<k>|NULL|unknown
// Copies at most size - 1 bytes and a NUL; answers the journal's length.
typedef size_t (*LumoStubJournalFn)(char* buffer, size_t size);
// Verdict texts handed out and not yet released.
typedef int32_t (*LumoStubOutstandingFn)(void);
typedef void (*LumoStubResetFn)(void);

#ifdef __cplusplus
}
#endif

#endif  // KEM_TESTS_FILESERVER_LABELSTUB_LUMO_STUB_H
